#include "tools/host/RoundEnd.h"

#include <iterator>

namespace {

struct RoundEndRow {
    RoundEnd end;
    const char* text;
};

// In the order of the enumeration; its texts are what the progress line shows.
constexpr RoundEndRow kRoundEnds[] = {
    {RoundEnd::completed, "completed"},
    {RoundEnd::timeout, line_fault_text(LineFault::timeout)},
    {RoundEnd::bad_crc, line_fault_text(LineFault::bad_crc)},
    {RoundEnd::bad_frame, line_fault_text(LineFault::bad_frame)},
    {RoundEnd::exception, line_fault_text(LineFault::exception)},
    {RoundEnd::device_gone, line_fault_text(LineFault::device_gone)},
    {RoundEnd::line_error, line_fault_text(LineFault::line_error)},
    {RoundEnd::command_took_line, "a command took the line"},
    {RoundEnd::abandoned, "the driver stopped the round"},
    {RoundEnd::interrupted, "interrupted"},
};

constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(kRoundEnds); ++i)
        if (static_cast<std::size_t>(kRoundEnds[i].end) != i) return false;
    return true;
}
static_assert(rows_in_order(), "kRoundEnds follows the enumeration");
static_assert(std::size(kRoundEnds) == static_cast<std::size_t>(RoundEnd::interrupted) + 1,
              "every round end has its text");

}  // namespace

const char* round_end_text(RoundEnd end) { return kRoundEnds[static_cast<std::size_t>(end)].text; }

std::optional<RoundEnd> round_end_of_text(std::string_view text) {
    for (const RoundEndRow& row : kRoundEnds)
        if (text == row.text) return row.end;
    return std::nullopt;
}

std::optional<RoundEnd> round_end_of(LineFault fault) {
    switch (fault) {
        case LineFault::none:
            return std::nullopt;
        case LineFault::timeout:
            return RoundEnd::timeout;
        case LineFault::bad_crc:
            return RoundEnd::bad_crc;
        case LineFault::bad_frame:
            return RoundEnd::bad_frame;
        case LineFault::exception:
            return RoundEnd::exception;
        case LineFault::device_gone:
            return RoundEnd::device_gone;
        case LineFault::line_error:
            return RoundEnd::line_error;
    }
    return std::nullopt;
}

bool is_line_fault(RoundEnd end) {
    switch (end) {
        case RoundEnd::timeout:
        case RoundEnd::bad_crc:
        case RoundEnd::bad_frame:
        case RoundEnd::exception:
        case RoundEnd::device_gone:
        case RoundEnd::line_error:
            return true;
        case RoundEnd::completed:
        case RoundEnd::command_took_line:
        case RoundEnd::abandoned:
        case RoundEnd::interrupted:
            return false;
    }
    return false;
}
