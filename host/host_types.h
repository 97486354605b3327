#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <string>

#include "host/host_api.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records and command buffers are laid out for little-endian gateways");

class QARN_HOST_API QarnController;

// One entry of the host's batch threshold list; the plug-in only passes it along.
struct rule_value {
    std::string signal;
    float value = 0.0f;
    int level = 0;
};

enum EnumParity { PARITY_NONE, PARITY_ODD, PARITY_EVEN };

// The host's 7-byte record time stamp: year (little-endian), month, day,
// hour, minute, second.
#pragma pack(push, 1)
struct ttime_t {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};
#pragma pack(pop)
static_assert(sizeof(ttime_t) == 7);

QARN_HOST_API ttime_t get_ttime(boost::posix_time::ptime time);
