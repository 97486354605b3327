#include "tools/sim/ServedLog.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace sim {
namespace {

// Takes the next space-separated field off the front of `rest`.
std::string_view next_field(std::string_view& rest) {
    const std::size_t space = rest.find(' ');
    const std::string_view field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return field;
}

template <typename T>
bool parse_number(std::string_view text, T& value, int base = 10) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Takes "<key> <number>" off the front of `rest`.
template <typename T>
bool take_number(std::string_view& rest, std::string_view key, T& value) {
    return next_field(rest) == key && parse_number(next_field(rest), value);
}

std::string_view without_newline(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

std::string slave_prefix(int slave) {
    return slave == 0 ? std::string() : "slave " + std::to_string(slave) + " ";
}

// Takes a leading "slave <address> " off `rest`, if there is one.
bool take_slave(std::string_view& rest, int& slave) {
    if (rest.rfind("slave ", 0) != 0) return true;
    return take_number(rest, "slave", slave) && slave != 0;
}

}  // namespace

std::string format_served(const ServedRound& round) {
    std::string line = slave_prefix(round.slave) + "round " + std::to_string(round.round) + " t " +
                       std::to_string(round.seconds) + " phase " + round.phase + " coils ";
    for (std::uint8_t coil : round.image.coils) line += coil ? '1' : '0';
    line += " regs ";
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        if (i) line += ',';
        for (int shift = 12; shift >= 0; shift -= 4)
            line += kHex[(round.image.registers[i] >> shift) & 0xF];
    }
    line += '\n';
    return line;
}

std::optional<ServedRound> parse_served(std::string_view line) {
    line = without_newline(line);
    ServedRound round;
    if (!take_slave(line, round.slave)) return std::nullopt;
    if (!take_number(line, "round", round.round) || !take_number(line, "t", round.seconds))
        return std::nullopt;
    if (next_field(line) != "phase") return std::nullopt;
    round.phase = std::string(next_field(line));
    if (next_field(line) != "coils") return std::nullopt;
    const std::string_view coils = next_field(line);
    if (coils.size() != kCoilCount) return std::nullopt;
    for (std::size_t i = 0; i < kCoilCount; ++i) {
        if (coils[i] != '0' && coils[i] != '1') return std::nullopt;
        round.image.coils[i] = coils[i] == '1';
    }
    if (next_field(line) != "regs") return std::nullopt;
    std::string_view regs = next_field(line);
    if (!line.empty() || regs.size() != kRegisterCount * 5 - 1) return std::nullopt;
    for (std::size_t i = 0; i < kRegisterCount; ++i) {
        if (i && regs[i * 5 - 1] != ',') return std::nullopt;
        if (!parse_number(regs.substr(i * 5, 4), round.image.registers[i], 16)) return std::nullopt;
    }
    return round;
}

std::string format_fault(const FaultNote& note) {
    return slave_prefix(note.slave) + "request " + std::to_string(note.request) + " round " +
           std::to_string(note.round) + " fault " + fault_name(note.kind) + " function " +
           std::to_string(note.function) + " address " + std::to_string(note.address) + " count " +
           std::to_string(note.count) + "\n";
}

std::optional<FaultNote> parse_fault(std::string_view line) {
    line = without_newline(line);
    FaultNote note;
    if (!take_slave(line, note.slave)) return std::nullopt;
    if (!take_number(line, "request", note.request) || !take_number(line, "round", note.round))
        return std::nullopt;
    if (next_field(line) != "fault") return std::nullopt;
    const std::string_view name = next_field(line);
    const auto row = std::find_if(std::begin(kFaultRows), std::end(kFaultRows),
                                  [&](const FaultRow& r) { return name == r.option; });
    if (row == std::end(kFaultRows)) return std::nullopt;
    note.kind = row->kind;
    if (!take_number(line, "function", note.function) ||
        !take_number(line, "address", note.address) || !take_number(line, "count", note.count) ||
        !line.empty())
        return std::nullopt;
    return note;
}

}  // namespace sim
