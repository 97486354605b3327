#pragma once

#include <optional>
#include <string>

#include "tools/line/LineTransport.h"

// The line the bench host writes to standard error for every round:
//
//   round 3: completed in 3.4 ms, 22 requests, 0 errors
//   round 4: not completed in 301.9 ms, 5 requests, 1 error (timeout at request 71, coils 21)
//   round 5: not completed in 1.2 ms, 15 requests, 1 error (exception 4 at request 103,
//            registers 0-20: Slave device or server failure)      [one line]
//
// A request's number counts every request on the line from 1, as the
// simulator's fault switches and its fault log count them.
//   round 6: not completed in 9.0 ms, 11 requests, 0 errors (a command took the line)
//
// With several controllers on the line each line names its slave first:
//   slave 2: round 3: completed in 552.4 ms, 22 requests, 0 errors
std::string progress_line(const line::RoundReport& report);

// "slave 2: " for a round of one of several controllers, else nothing.
std::string slave_prefix(const line::RoundReport& report);

// What is in parentheses above, why a round did not complete, is
// line::round_cause (tools/line/RoundReport.h).
using line::round_cause;

// A progress line read back (by those who watch the host from outside, like
// the soak): slave, number, end and its request number and name, code and
// detail, requests, errors; the duration only to the tenth of a millisecond.
// None if `line` is not a progress line.
std::optional<line::RoundReport> parse_progress_line(const std::string& line);
