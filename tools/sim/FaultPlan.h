#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>

namespace sim {

// How a request can be mistreated. Line faults (drop, bad_crc, slow,
// duplicate, late) act on the answer's bytes on their way out; exception and
// wrong_echo change the answer that the Modbus layer builds.
enum class FaultKind { none, drop, bad_crc, exception, slow, wrong_echo, duplicate, late };

struct FaultRow {
    FaultKind kind;
    const char* option;  // command-line switch, without the leading dashes
    bool drawn;          // may be picked by the random fault rate
    const char* help;
};

inline constexpr FaultRow kFaultRows[] = {
    {FaultKind::drop, "drop", true, "no answer at all"},
    {FaultKind::bad_crc, "bad-crc", true, "answer with one bit of its CRC flipped"},
    {FaultKind::exception, "exception", true,
     "answer with the exception given by --exception-code"},
    {FaultKind::slow, "slow", true, "answer after --slow-ms milliseconds"},
    {FaultKind::wrong_echo, "wrong-echo", false,
     "a write's answer echoes value+1 (FC6) or count-1 (FC16)"},
    {FaultKind::duplicate, "duplicate", false, "answer twice, the copy right behind the answer"},
    {FaultKind::late, "late", false,
     "hold the answer back until the next request comes in, then send it right before that "
     "request's answer"},
};

const char* fault_name(FaultKind kind);

// Which fault, if any, each request gets. Requests are numbered from 1 over
// everything received since start.
class FaultPlan {
public:
    // Adds a comma-separated list of request numbers; false with a reason when
    // the list does not parse or names a request that already has a fault.
    bool add(FaultKind kind, std::string_view list, std::string& error);

    // Every request not listed gets a drawn fault with this probability. The
    // draws depend only on the seed and the request number.
    void set_random(double rate, std::uint32_t seed);

    FaultKind fault_for(std::uint64_t request);

private:
    std::map<std::uint64_t, FaultKind> listed_;
    double rate_ = 0.0;
    std::mt19937 prng_;
};

}  // namespace sim
