// The progress line of a round, its causes and reading it back.
#include <gtest/gtest.h>

#include <string>

#include "tools/host/views/ProgressLine.h"

using line::is_line_fault;
using line::RoundEnd;
using line::RoundReport;

namespace {

// Leaves the request, its number, the exception code, the detail and the slave at their defaults,
// so a test sets just what its end needs. The fixed duration of 301949 us is written with one
// decimal as 301.9 ms, which drops the last digits; the read-back test relies on that.
RoundReport report(int number, RoundEnd end, int requests, int errors) {
    RoundReport r;
    r.number = number;
    r.end = end;
    r.duration = std::chrono::microseconds(301949);
    r.requests = requests;
    r.errors = errors;
    return r;
}

// Builds on report() with round 4, 5 requests and 1 error fixed, so the expected lines of these
// cases differ only in the cause in brackets. Pass code 0 and an empty detail for an end that has
// none.
RoundReport broken(RoundEnd end, std::uint64_t number, const char* request, int code,
                   const char* detail) {
    RoundReport r = report(4, end, 5, 1);
    r.request_number = number;
    r.request = request;
    r.exception_code = code;
    r.detail = detail;
    return r;
}

// A round of one of several controllers on the line.
RoundReport of_slave(RoundReport r, int slave) {
    r.slave = slave;
    return r;
}

// Compares whole lines, so a change to the wording, spacing or punctuation has to be made here
// too. The counts cover singular and plural: 1 request but 22 requests, 1 error but 0 errors. A
// detail follows the request after a colon, and with an empty one the bracket closes right after
// the request.
TEST(ProgressLine, SaysHowEachRoundEnded) {
    const struct {
        RoundReport report;
        const char* line;
    } cases[] = {
        {report(3, RoundEnd::completed, 22, 0),
         "round 3: completed in 301.9 ms, 22 requests, 0 errors"},
        {broken(RoundEnd::timeout, 71, "coils 21", 0, ""),
         "round 4: not completed in 301.9 ms, 5 requests, 1 error (timeout at request 71, coils "
         "21)"},
        {broken(RoundEnd::exception, 81, "registers 0-20", 4, "Slave device or server failure"),
         "round 4: not completed in 301.9 ms, 5 requests, 1 error (exception 4 at request 81, "
         "registers 0-20: Slave device or server failure)"},
        {broken(RoundEnd::bad_frame, 67, "coils 0-7", 0, "answer with function code 2"),
         "round 4: not completed in 301.9 ms, 5 requests, 1 error (bad frame at request 67, coils "
         "0-7: answer with function code 2)"},
        {report(6, RoundEnd::command_took_line, 1, 0),
         "round 6: not completed in 301.9 ms, 1 request, 0 errors (a command took the line)"},
        {report(7, RoundEnd::abandoned, 2, 2),
         "round 7: not completed in 301.9 ms, 2 requests, 2 errors (the driver stopped the "
         "round)"},
        {of_slave(report(3, RoundEnd::completed, 22, 0), 2),
         "slave 2: round 3: completed in 301.9 ms, 22 requests, 0 errors"},
        {of_slave(broken(RoundEnd::timeout, 90, "coils 0-7", 0, ""), 247),
         "slave 247: round 4: not completed in 301.9 ms, 5 requests, 1 error (timeout at request "
         "90, coils 0-7)"},
    };
    for (const auto& c : cases) {
        // All cases share one check, so the trace tells which of them failed.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress_line(c.report), c.line);
    }
}

// Every end, with and without its details, comes back as it went out.
TEST(ProgressLine, ReadsBackWhatItWrote) {
    // Listed by hand: a new end is not tested here until it is added.
    const RoundEnd ends[] = {
        RoundEnd::completed,   RoundEnd::timeout,           RoundEnd::bad_crc,
        RoundEnd::bad_frame,   RoundEnd::exception,         RoundEnd::device_gone,
        RoundEnd::line_error,  RoundEnd::command_took_line, RoundEnd::abandoned,
        RoundEnd::interrupted,
    };
    for (const RoundEnd end : ends) {
        for (const char* detail : {"", "Input/output error"}) {
            for (const int slave : {0, 3}) {
                RoundReport sent = of_slave(report(12, end, 9, 1), slave);
                // Only a line fault names a request. For the other ends these fields keep their
                // defaults, and parsing has to give the same defaults back.
                if (is_line_fault(end)) {
                    // Past what 32 bits hold: no counter on the line wraps.
                    sent.request_number = 5000000000ULL;
                    // Holds spaces, digits and a dash, so the parser has to take the request as a
                    // whole and not stop at its first word.
                    sent.request = "write registers 40-42";
                    // The line carries a code for an exception alone; one set for another end
                    // would be lost in writing and fail the comparison below.
                    sent.exception_code = end == RoundEnd::exception ? 11 : 0;
                    sent.detail = detail;
                }
                const std::string line = progress_line(sent);
                SCOPED_TRACE(line);
                const auto read = parse_progress_line(line);
                // Has to stop the test here, since the checks below dereference the result.
                ASSERT_TRUE(read);
                EXPECT_EQ(read->slave, sent.slave);
                EXPECT_EQ(read->number, sent.number);
                EXPECT_EQ(read->end, sent.end);
                EXPECT_EQ(read->requests, sent.requests);
                EXPECT_EQ(read->errors, sent.errors);
                // Not compared with the duration sent: 301949 us goes out as 301.9 ms and comes
                // back as 301900 us.
                EXPECT_EQ(read->duration.count(), 301900);
                EXPECT_EQ(read->request_number, sent.request_number);
                EXPECT_EQ(read->request, sent.request);
                EXPECT_EQ(read->exception_code, sent.exception_code);
                EXPECT_EQ(read->detail, sent.detail);
            }
        }
    }
}

// Apart from the first two, each line is close to a valid one but breaks its form in one place,
// such as a cause after a completed round, no cause after a failed one, a timeout without its
// request or an exception without its code. The parser must refuse such a line outright, not
// return the part it understood.
TEST(ProgressLine, OtherLinesAreNoProgressLines) {
    for (const char* line : {
             "",
             "simulator vorlan-sim (pid 12) on /dev/pts/3",
             "round 1: completed in 1.0 ms, 22 requests, 0 errors (timeout)",
             "round 1: not completed in 1.0 ms, 22 requests, 0 errors",
             "round 1: not completed in 1.0 ms, 22 requests, 0 errors (lost in space)",
             "round 1: not completed in 1.0 ms, 22 requests, 1 error (timeout)",
             "round 1: not completed in 1.0 ms, 2 requests, 1 error (exception at request 1, x)",
             "round 1: not completed in 1.0 ms, 2 requests, 1 error (timeout at step 1, coils 0-7)",
             "round x: completed in 1.0 ms, 22 requests, 0 errors",
             "slave : round 1: completed in 1.0 ms, 22 requests, 0 errors",
             "slave 2 round 1: completed in 1.0 ms, 22 requests, 0 errors",
         }) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(parse_progress_line(line));
    }
}

}  // namespace
