#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/RtuLine.h"

// The request's frame without its CRC (libmodbus adds that): slave, function
// and data. None, with the reason in `error`, for a request no frame can carry.
std::optional<std::vector<std::uint8_t>> request_frame(const LineRequest& request, int slave,
                                                       std::string& error);

// What an answer frame (CRC included, already checked by libmodbus) says to
// `request`: the values of a read, the echo of a write, an exception, or
// which way it does not fit.
LineAnswer judge_answer(const LineRequest& request, int slave, const std::uint8_t* frame,
                        int length);
