#include "tools/line/ResponseTimeout.h"

#include <algorithm>

#include "tools/common/CharacterTime.h"
#include "vorlan/poll_plan.h"

namespace line {

namespace {

constexpr auto kTurnaround = std::chrono::milliseconds(250);

// Bytes of a read's request (slave, function, address, count, CRC) and of its answer.
constexpr int kReadRequestBytes = 8;
constexpr int answer_bytes(const PollStep& step) {
    const int data = step.kind == AnswerKind::bits ? (step.count + 7) / 8 : 2 * step.count;
    return 3 + data + 2;  // slave, function, byte count; the data; CRC
}

constexpr int longest_answer_bytes() {
    int longest = 0;
    for (const PollStep& step : kPollPlan) longest = std::max(longest, answer_bytes(step));
    return longest;
}

}  // namespace

std::chrono::milliseconds default_response_timeout(const LineSettings& settings) {
    const auto character =
        character_time(settings.baud, settings.data_bits, settings.parity, settings.stop_bits);
    const auto wire = character * (kReadRequestBytes + longest_answer_bytes()) +
                      2 * frame_silence(settings.baud, character);
    return std::chrono::ceil<std::chrono::milliseconds>(2 * wire) + kTurnaround;
}

}  // namespace line
