#pragma once

#include <optional>
#include <string_view>

#include "tools/line/LineFault.h"

namespace line {

// How a poll round ended: a closed list with one text each. The progress
// line prints the text and its readers look it up here, never in a message.
enum class RoundEnd {
    completed,           // the driver finished the round (RoundDone)
    timeout,             // a request got no answer in time
    bad_crc,             // an answer's CRC was wrong
    bad_frame,           // an answer did not fit its request
    exception,           // the controller answered with an exception
    device_gone,         // the serial device went away
    line_error,          // the serial port failed otherwise
    command_took_line,   // a command's request replaced the poll request in flight
    abandoned,           // the driver stopped the round without an error on the line
    interrupted,         // the host stopped while the round ran
    connection_refused,  // a line over TCP: nothing listens there
    connection_reset,    // a line over TCP: the peer closed or reset it
    peer_silent,         // a line over TCP: the connection was not taken
};

const char* round_end_text(RoundEnd end);

// The end whose text `text` is; none for any other text.
std::optional<RoundEnd> round_end_of_text(std::string_view text);

// The end of a round broken by a request with this fault; none for
// LineFault::none.
std::optional<RoundEnd> round_end_of(LineFault fault);

// The round ended because the line itself went (LineFault's line_gone).
bool line_gone(RoundEnd end);

// Whether the end came from the line, so that a step and a request belong to it.
bool is_line_fault(RoundEnd end);

}  // namespace line
