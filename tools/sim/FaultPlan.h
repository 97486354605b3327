#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace sim {

// How a request can be mistreated. Line faults (drop, bad_crc, slow,
// duplicate, late, truncated, trailing_garbage) act on the answer's bytes on
// their way out; exception changes the answer that the Modbus layer builds,
// and wrong_echo, wrong_slave, wrong_function and sentinel alter it, framed
// afresh with a good CRC (FrameAlteration.h). hang_up closes the line.
enum class FaultKind {
    none,
    drop,
    bad_crc,
    exception,
    slow,
    wrong_echo,
    duplicate,
    late,
    wrong_slave,
    wrong_function,
    truncated,
    trailing_garbage,
    sentinel,
    hang_up,
};

struct FaultRow {
    FaultKind kind;
    const char* option;  // command-line switch, without the leading dashes
    bool drawn;          // may be picked by the random fault rate
    const char* help;
    // The switch that gives this fault to each request with a probability of
    // its own (a line that loses 1 % of answers and garbles 0.1 %); none for
    // faults that are only listed.
    const char* rate_option = nullptr;
};

inline constexpr FaultRow kFaultRows[] = {
    {FaultKind::drop, "drop", true, "no answer at all", "drop-rate"},
    {FaultKind::bad_crc, "bad-crc", true, "answer with one bit of its CRC flipped", "bad-crc-rate"},
    {FaultKind::exception, "exception", true, "answer with the exception given by --exception-code",
     "exception-rate"},
    {FaultKind::slow, "slow", true, "answer after --slow-ms milliseconds", "slow-rate"},
    {FaultKind::wrong_echo, "wrong-echo", false,
     "a write's answer echoes value+1 (FC6) or count-1 (FC16)"},
    {FaultKind::duplicate, "duplicate", false, "answer twice, the copy right behind the answer"},
    {FaultKind::late, "late", false,
     "hold the answer back until the next request comes in, then send it right before that "
     "request's answer, which gets no fault"},
    {FaultKind::wrong_slave, "wrong-slave", false, "answer as the next slave address"},
    {FaultKind::wrong_function, "wrong-function", false,
     "answer with the function code one higher (FC1 as FC2, FC3 as FC4)"},
    {FaultKind::truncated, "truncated", false, "answer without its last three bytes"},
    {FaultKind::trailing_garbage, "trailing-garbage", false,
     "answer followed at once by three bytes of garbage"},
    {FaultKind::sentinel, "sentinel", false,
     "a register read's answer holds 0xFFFF in every register"},
    {FaultKind::hang_up, "hang-up", false,
     "no answer: the line goes dead and the simulator ends (status 1)"},
};

const char* fault_name(FaultKind kind);

// Whether a request with this fault leaves the master with its answer lost
// or garbled, so that it may well ask the same again (an exception is the
// controller's answer, and asked again would be the same).
bool leaves_unanswered(FaultKind kind);

// The line going dead for a while, again and again, in the scenario's time:
// no request gets an answer while the scenario's clock is within `seconds`
// after a multiple of `every` (from `every` on, so the first round is served).
struct LineDown {
    long every = 0;  // 0: never
    long seconds = 0;

    // "EVERY:SECONDS", both whole seconds, SECONDS below EVERY; nothing when
    // it does not parse.
    static std::optional<LineDown> parse(std::string_view text);
    static std::string check(const std::string& text);
    bool covers(long scenario_seconds) const {
        return every > 0 && scenario_seconds >= every && scenario_seconds % every < seconds;
    }
};

// Which fault, if any, each request gets. Requests are numbered from 1 over
// everything received since start.
class FaultPlan {
public:
    // Adds a comma-separated list of request numbers; false with a reason when
    // the list does not parse or names a request that already has a fault.
    bool add(FaultKind kind, std::string_view list, std::string& error);

    // Adds the requests `other` lists; false with a reason when one of them
    // has a fault here already.
    bool merge(const FaultPlan& other, std::string& error);

    // Every request not listed gets a drawn fault with this probability. The
    // draws depend only on the seed and the request number.
    void set_random(double rate, std::uint32_t seed);
    // A drawn drop takes the next `length - 1` requests with it (listed ones
    // keep their own fault): loss comes in bursts.
    void set_burst(int length) { burst_ = length; }
    // Every request not listed gets `kind` with probability `rate`, besides
    // the shared rate, on draws of their own (seeded by set_random), so that
    // adding these never moves the faults the shared rate draws. Only kinds
    // with a rate switch; the rates together at most 1.
    bool set_rate(FaultKind kind, double rate, std::string& error);
    void set_line_down(LineDown down) { down_ = down; }

    // The fault of request `request`, served at `scenario_seconds`.
    FaultKind fault_for(std::uint64_t request, long scenario_seconds = 0);

private:
    FaultKind drawn_by_rates();

    std::map<std::uint64_t, FaultKind> listed_;
    double rate_ = 0.0;
    std::mt19937 prng_;
    std::map<FaultKind, double> rates_;
    std::mt19937 rates_prng_;
    LineDown down_;
    int burst_ = 1;
    int burst_left_ = 0;  // drops still due from the last drawn one
};

}  // namespace sim
