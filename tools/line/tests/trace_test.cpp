// --trace: every frame the host sends and receives, in order, with its bytes
// and the verdict on it.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include "tools/host/tests/BenchFixture.h"

namespace {

// One frame line of the trace, split up. The bytes stay as text: pairs of hex digits, with " +CRC"
// at the end of a request, or "(none)".
struct TraceLine {
    double ms;
    bool sent;
    std::string bytes;
    std::string verdict_and_meaning;
};

// Picks the frame lines out of all that the host wrote to standard error. A line that starts like
// one but does not have the form is recorded as a failure and left out, so the number of lines
// comes out short as well.
std::vector<TraceLine> trace_of(const std::string& err) {
    static const std::regex form(
        R"(^t (\d+\.\d{3}) ms  silence (?:\d+\.\d ms|-)  (->|<-)  ([0-9A-F ]+ \+CRC|[0-9A-F ]+|\(none\))  (.*)$)");
    std::vector<TraceLine> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("t ", 0) != 0) continue;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, form)) << line;
        if (m.empty()) continue;
        // The groups in order are the time, the arrow, the bytes and the rest of the line. The
        // silence is matched for its form but not kept.
        lines.push_back({std::stod(m[1]), m[2] == "->", m[3], m[4]});
    }
    return lines;
}

// The request the driver sends at poll step `step`, as the protocol frames it
// (without the CRC, which libmodbus adds).
std::string request_bytes(int step) {
    // The step has to be an index within the poll plan. Three registers from address 50, for
    // example, give "01 03 00 32 00 03 +CRC": address and count are two bytes each, the high one
    // first.
    const PollStep& s = kPollPlan[step];
    char text[32];
    std::snprintf(text, sizeof text, "01 %02X %02X %02X %02X %02X",
                  s.kind == AnswerKind::bits ? 1 : 3, s.address >> 8, s.address & 0xFF,
                  s.count >> 8, s.count & 0xFF);
    return std::string(text) + " +CRC";
}

TEST(Trace, EveryFrameInOrderWithItsBytesAndVerdict) {
    // Not asked again: round 1 breaks at request 3 (no answer), round 2 at 5
    // (bad CRC), round 3 at 7 (exception), round 4 completes.
    const HostRun run = run_host({"simulate",
                                  "--rounds",
                                  "4",
                                  "--interval",
                                  "0",
                                  "--timeout",
                                  std::to_string(kTestTimeout.count()),
                                  "--retries",
                                  "0",
                                  "--trace",
                                  "--drop",
                                  "3",
                                  "--bad-crc",
                                  "5",
                                  "--exception",
                                  "7",
                                  "--sim",
                                  VORLAN_SIM_PATH,
                                  "--plugin",
                                  VORLAN_PLUGIN_PATH});
    // The exit code is 1 although the last round completes, because three rounds before it broke.
    ASSERT_EQ(run.exit_code, 1) << run.err;
    const std::vector<TraceLine> lines = trace_of(run.err);
    // The broken rounds take 3 + 2 + 2 = 7 requests; the fourth then goes through the whole plan.
    constexpr int kRequests = 7 + kPollSteps;
    // A request without a usable answer still gets its second line, so the lines come in pairs
    // throughout.
    ASSERT_EQ(lines.size(), 2u * kRequests) << run.err;

    // The poll step of each request: the rounds restart after each fault.
    const int steps[kRequests - kPollSteps] = {0, 1, 2, 0, 1, 0, 1};
    double last_ms = 0;
    for (int r = 0; r < kRequests; ++r) {
        const int number = r + 1;
        // From the eighth request, r = 7, the last round runs from step 0 onward.
        const int step = r < 7 ? steps[r] : r - 7;
        const TraceLine& out = lines[2 * static_cast<std::size_t>(r)];
        const TraceLine& in = lines[2 * static_cast<std::size_t>(r) + 1];
        SCOPED_TRACE("request " + std::to_string(number));
        EXPECT_TRUE(out.sent);
        EXPECT_FALSE(in.sent);
        EXPECT_EQ(out.bytes, request_bytes(step));
        EXPECT_GE(out.ms, last_ms);
        EXPECT_GE(in.ms, out.ms);
        // The next request is measured against this answer, so the time may not run backwards
        // anywhere in the trace.
        last_ms = in.ms;

        const PollStep& s = kPollPlan[step];
        // Names the range by its first and last address: 10 registers from 20 are "registers
        // 20-29", and a single one is just "registers 20".
        const std::string name =
            std::string(s.kind == AnswerKind::bits ? "coils " : "registers ") +
            std::to_string(s.address) +
            (s.count == 1 ? "" : "-" + std::to_string(s.address + s.count - 1));
        const std::string meaning =
            "FC " + std::to_string(s.kind == AnswerKind::bits ? 1 : 3) + " " + name;
        EXPECT_NE(out.verdict_and_meaning.find(meaning), std::string::npos)
            << out.verdict_and_meaning;
        if (number == 3) {
            EXPECT_EQ(in.bytes, "(none)");
            EXPECT_EQ(in.verdict_and_meaning, "timeout  " + meaning);
        } else if (number == 5) {
            EXPECT_EQ(in.bytes, "(none)");
            EXPECT_EQ(in.verdict_and_meaning, "CRC error  " + meaning);
        } else if (number == 7) {
            // slave, FC with the exception flag, code 4, CRC
            EXPECT_EQ(in.bytes.substr(0, 8), "01 81 04");
            // Only the start is compared, as more text may follow the code. The bytes above hold
            // 81, function 1 with its top bit set, so step 1 of the plan has to be a read of
            // coils.
            EXPECT_EQ(in.verdict_and_meaning.rfind("exception 4", 0), 0u) << in.verdict_and_meaning;
        } else {
            // Eight coils share a byte and a begun byte counts whole: 10 coils make 2 bytes, 3
            // registers make 6.
            const int data = s.kind == AnswerKind::bits ? (s.count + 7) / 8 : 2 * s.count;
            char head[16];
            std::snprintf(head, sizeof head, "01 %02X %02X", s.kind == AnswerKind::bits ? 1 : 3,
                          data);
            EXPECT_EQ(in.bytes.substr(0, 8), head);
            // slave, function, byte count, the data, CRC
            EXPECT_EQ(in.bytes.size(), 3u * static_cast<std::size_t>(3 + data + 2) - 1);
            // The count in the text is of data bytes alone, without slave, function, length and
            // CRC.
            EXPECT_EQ(in.verdict_and_meaning, "ok  " + meaning + ", " + std::to_string(data) +
                                                  (data == 1 ? " byte" : " bytes"));
        }
    }
}

}  // namespace
