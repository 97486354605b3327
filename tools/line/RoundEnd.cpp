/*
 * Ties each round end to its text and to the line fault behind it through one table, kRoundEnds.
 * Going from an end to its row is a plain index, while going from a text or a fault to an end is a
 * scan. Two compile-time checks hold the table to the enumeration and to kLineFaults, and the
 * lookups rely on them.
 */
#include "tools/line/RoundEnd.h"

#include <iterator>

namespace line {

namespace {

struct RoundEndRow {
    RoundEnd end;
    const char* text;
    LineFault fault;  // the fault on the line that ends a round so; none for the others
};

// In the order of the enumeration; its texts are what the progress line shows.
constexpr RoundEndRow kRoundEnds[] = {
    {RoundEnd::completed, "completed", LineFault::none},
    {RoundEnd::timeout, line_fault_text(LineFault::timeout), LineFault::timeout},
    {RoundEnd::bad_crc, line_fault_text(LineFault::bad_crc), LineFault::bad_crc},
    {RoundEnd::bad_frame, line_fault_text(LineFault::bad_frame), LineFault::bad_frame},
    {RoundEnd::exception, line_fault_text(LineFault::exception), LineFault::exception},
    {RoundEnd::device_gone, line_fault_text(LineFault::device_gone), LineFault::device_gone},
    {RoundEnd::line_error, line_fault_text(LineFault::line_error), LineFault::line_error},
    {RoundEnd::command_took_line, "a command took the line", LineFault::none},
    {RoundEnd::abandoned, "the driver stopped the round", LineFault::none},
    {RoundEnd::interrupted, "interrupted", LineFault::none},
    {RoundEnd::connection_refused, line_fault_text(LineFault::connection_refused),
     LineFault::connection_refused},
    {RoundEnd::connection_reset, line_fault_text(LineFault::connection_reset),
     LineFault::connection_reset},
    {RoundEnd::peer_silent, line_fault_text(LineFault::peer_silent), LineFault::peer_silent},
};

// row_of() indexes by the enumerator's value, so row i must hold end i. The size is measured
// against peer_silent as the last enumerator: an end added after it must take its place here.
constexpr bool round_ends_in_order() {
    for (std::size_t i = 0; i < std::size(kRoundEnds); ++i)
        if (static_cast<std::size_t>(kRoundEnds[i].end) != i) return false;
    return std::size(kRoundEnds) == static_cast<std::size_t>(RoundEnd::peer_silent) + 1;
}
static_assert(round_ends_in_order(), "kRoundEnds has every end, in order");

// Each line fault but none ends a round in one way.
constexpr bool every_fault_ends_once() {
    for (const LineFaultRow& fault : kLineFaults) {
        int ends = 0;
        // Each match adds 1, so a fault with no row gives 0 and one with two rows gives 2; both
        // stop the build.
        for (const RoundEndRow& row : kRoundEnds) ends += row.fault == fault.fault;
        if (fault.fault != LineFault::none && ends != 1) return false;
    }
    return true;
}
static_assert(every_fault_ends_once(), "every line fault has its round end");

const RoundEndRow& row_of(RoundEnd end) { return kRoundEnds[static_cast<std::size_t>(end)]; }

}  // namespace

const char* round_end_text(RoundEnd end) { return row_of(end).text; }

std::optional<RoundEnd> round_end_of_text(std::string_view text) {
    for (const RoundEndRow& row : kRoundEnds)
        if (text == row.text) return row.end;
    return std::nullopt;
}

std::optional<RoundEnd> round_end_of(LineFault fault) {
    // Several rows carry none, and the scan would give the first of them, completed.
    if (fault == LineFault::none) return std::nullopt;
    for (const RoundEndRow& row : kRoundEnds)
        if (row.fault == fault) return row.end;
    // Reached only by a value that kLineFaults does not list.
    return std::nullopt;
}

// Hands the row's fault to the overload for LineFault, which decides.
bool line_gone(RoundEnd end) { return line_gone(row_of(end).fault); }

bool is_line_fault(RoundEnd end) { return row_of(end).fault != LineFault::none; }

}  // namespace line
