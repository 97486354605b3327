/*
 * Turns REGISTER=VALUE text into register writes and writes back into text. parse_writes() splits
 * each operand at its first '=', has parse_word() check both halves, and then extends the last
 * write or starts a new one. Operands are taken in the order given and are not sorted.
 */
#include "tools/host/run/WriteOperands.h"

#include <modbus.h>

#include <cerrno>
#include <cstdlib>

#include "tools/history/HistoryEvent.h"

bool parse_word(const std::string& text, int& out) {
    // A bare "0x" is left to base 10, where it fails at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // strtoul would also take a sign or leading blanks.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    // Base 10 is explicit so that "010" is 10 and not octal 8.
    const unsigned long value = std::strtoul(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || end == text.c_str() || value > 0xFFFF) return false;
    out = static_cast<int>(value);
    return true;
}

// Appends to writes, so pass it empty; after a failure it still holds the operands parsed before
// the bad one.
bool parse_writes(const std::vector<std::string>& operands, std::vector<RegisterWrite>& writes,
                  std::string& error) {
    for (const std::string& operand : operands) {
        const std::size_t eq = operand.find('=');
        int address = 0, value = 0;
        if (eq == std::string::npos || !parse_word(operand.substr(0, eq), address) ||
            !parse_word(operand.substr(eq + 1), value)) {
            error = "\"" + operand + "\" is not REGISTER=VALUE (0 to 65535 each)";
            return false;
        }
        if (!writes.empty()) {
            RegisterWrite& last = writes.back();
            // With last at {50, {1}}, 51 equals 50 + 1 and joins; a gap, a repeat or a full write
            // starts a new one.
            if (address == last.address + static_cast<int>(last.values.size()) &&
                last.values.size() < MODBUS_MAX_WRITE_REGISTERS) {
                last.values.push_back(static_cast<std::uint16_t>(value));
                continue;
            }
        }
        writes.push_back({address, {static_cast<std::uint16_t>(value)}});
    }
    if (writes.empty()) error = "nothing to write: give REGISTER=VALUE";
    return !writes.empty();
}

std::string describe_write(const RegisterWrite& write) {
    return written_text(write.address, write.values);
}
