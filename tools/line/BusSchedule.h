#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace line {

// Whose round goes on a shared line next, and when, for several controllers
// polled on one line. Rounds take turns in the order the controllers were
// given; each controller is due an interval after its own last round ended.
//
// A controller whose rounds got no answer at all (every request timed out)
// `lost_after_rounds` times in a row, and that completed none for
// `lost_after`, is lost (line_loss_due, the rule of the line's events): its
// rounds stop, and in their place it is probed with one round, whose first
// request is the probe, after a pause of 0.5 s that doubles after each probe
// up to 10 s (never shorter than the interval), until a round of it
// completes. A controller that answers at all, if wrongly, is only failing
// and keeps its rounds.
class BusSchedule {
public:
    using clock = std::chrono::steady_clock;

    struct Settings {
        std::chrono::microseconds interval{};
        std::chrono::milliseconds lost_after{10'000};
        int lost_after_rounds = 2;
        // Off: a controller that stops answering is polled on at the interval
        // (for one controller alone, whose rounds keep no other waiting).
        bool probing = true;
    };

    static constexpr std::chrono::milliseconds kFirstProbe{500};
    static constexpr std::chrono::milliseconds kLongestProbePause{10'000};

    BusSchedule(Settings settings, std::size_t stations, clock::time_point start);

    // The controller whose round goes next at `now`; none while none is due,
    // and then `wake` is when the first one will be (max() when none will).
    std::optional<std::size_t> next(clock::time_point now, clock::time_point& wake) const;
    // Its round has started: the turn passes on to the controllers after it.
    void started(std::size_t station);
    // Its round ended at `now`: completed, or not; `silent` when nothing
    // came back to any of its requests.
    void ended(std::size_t station, bool completed, bool silent, clock::time_point now);
    // It starts no more rounds, or (false) again.
    void retire(std::size_t station, bool retired = true);

    bool lost(std::size_t station) const { return stations_[station].lost_at.has_value(); }
    // Probes sent since it was lost (the one in flight included).
    int probes(std::size_t station) const { return stations_[station].probes; }
    std::size_t size() const { return stations_.size(); }

private:
    struct Station {
        clock::time_point due;
        clock::time_point quiet_since;  // its last completed round, or the start
        int silent_rounds = 0;          // in a row
        std::optional<clock::time_point> lost_at;
        std::chrono::milliseconds probe_pause = kFirstProbe;
        int probes = 0;
        bool retired = false;
    };

    Settings settings_;
    std::vector<Station> stations_;
    std::size_t turn_ = 0;  // the first controller looked at for the next round
};

}  // namespace line
