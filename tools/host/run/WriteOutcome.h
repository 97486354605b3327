#pragma once

#include <string>

#include "tools/line/RtuLine.h"

// What became of one write: a closed list, each with one text.
enum class WriteOutcome {
    confirmed,      // the answer echoed what was written
    not_confirmed,  // the answer echoed another value or quantity
    exception,      // the controller answered with an exception
    no_answer,      // nothing came within the timeout
    bad_answer,     // an answer of another slave or function, or a damaged one
    device_gone,    // the serial device went away
    line_error,     // the serial port failed otherwise
    not_sent,       // the write never went on the line (the detail says why)
    refused,        // the host's checks turned it down before the line (the detail says why)
};

const char* write_outcome_text(WriteOutcome outcome);

struct WriteReport {
    WriteOutcome outcome;
    std::string detail;  // what the outcome's name leaves out, if anything

    // "not confirmed: 8 echoed", "exception 2: Illegal data address"
    std::string describe() const;
};

// The outcome of a write from the driver's outcome code (the answer to code
// 0) and the line's answer to the write request: the driver judges the echo,
// the line says why no answer reached the driver.
WriteReport write_report_of(int driver_code, const line::LineAnswer& answer, bool single);
