#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/line/RoundEnd.h"

namespace line {

// How one poll round ended, as the loop saw it.
struct RoundReport {
    bool completed() const { return end == RoundEnd::completed; }

    int number = 0;  // 1 for the first round of its controller
    RoundEnd end = RoundEnd::abandoned;
    std::chrono::microseconds duration{};
    int requests = 0;  // requests put on the line in this round
    int errors = 0;    // of them, answered with an error or not at all
    // Where a fault on the line broke the round (is_line_fault(end)):
    std::uint64_t request_number = 0;  // counted from 1 over the line, as the simulator counts
    std::string request;               // "coils 21"
    int exception_code = 0;            // of an exception answer
    std::string detail;                // what the end's name leaves out, if anything
    // Whose round it was, with several controllers on the line: its place in
    // the line's turn order and its slave address (0: the only one).
    std::size_t station = 0;
    int slave = 0;
    bool probe = false;  // a round of a lost controller, to see whether it answers again
    bool lost = false;   // the controller counts as lost after this round
    // What the driver saved in this round (SaveDeviceHistory), if anything.
    std::vector<unsigned char> saved;
};

// Why a round did not complete: its end's text, and for a fault on the line
// the request it broke at ("timeout at request 7, coils 21"), with the
// exception code and the detail where there is one.
std::string round_cause(const RoundReport& report);

}  // namespace line
