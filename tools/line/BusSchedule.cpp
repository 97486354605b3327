/*
 * Keeps a due time for each station and picks whose round goes next. The caller asks next(),
 * reports the start with started() and the outcome with ended(), which sets the new due time;
 * until then the station stays due and next() may return it again. The current time is always
 * passed in, never read here.
 */
#include "tools/line/BusSchedule.h"

#include <algorithm>

#include "tools/common/LineLoss.h"

namespace line {

BusSchedule::BusSchedule(Settings settings, std::size_t stations, clock::time_point start)
    : settings_(settings), stations_(stations) {
    for (Station& station : stations_) station.due = station.quiet_since = start;
}

// With three stations and turn_ at 2 it looks at 2, 0, 1, so a station that is often due can't
// starve the others.
std::optional<std::size_t> BusSchedule::next(clock::time_point now, clock::time_point& wake) const {
    wake = clock::time_point::max();
    for (std::size_t i = 0; i < stations_.size(); ++i) {
        const std::size_t at = (turn_ + i) % stations_.size();
        const Station& station = stations_[at];
        if (station.retired) continue;
        if (station.due <= now) return at;
        wake = std::min(wake, station.due);
    }
    return std::nullopt;
}

void BusSchedule::started(std::size_t station) {
    turn_ = (station + 1) % stations_.size();
    // Counted at the start, so the round that gets a station lost is no probe and leaves the first
    // pause undoubled.
    if (lost(station)) ++stations_[station].probes;
}

void BusSchedule::ended(std::size_t at, bool completed, bool silent, clock::time_point now) {
    Station& station = stations_[at];
    const auto interval = std::chrono::duration_cast<clock::duration>(settings_.interval);
    if (completed) {
        station.quiet_since = now;
        station.silent_rounds = 0;
        station.lost_at.reset();
        station.probe_pause = kFirstProbe;
        station.probes = 0;
        station.due = now + interval;
        return;
    }
    station.silent_rounds = silent ? station.silent_rounds + 1 : 0;
    if (!station.lost_at && settings_.probing) {
        const auto quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - station.quiet_since);
        if (line_loss_due(quiet.count(), settings_.lost_after.count(), station.silent_rounds,
                          settings_.lost_after_rounds))
            station.lost_at = now;
    }
    if (!station.lost_at) {
        station.due = now + interval;
        return;
    }
    // Each probe that failed doubles the pause before the next.
    if (station.probes > 0)
        station.probe_pause = std::min(2 * station.probe_pause, kLongestProbePause);
    // Failed probes give pauses of 0.5, 1, 2, 4, 8 and then 10 s; a longer interval wins.
    station.due = now + std::max<clock::duration>(station.probe_pause, interval);
}

void BusSchedule::retire(std::size_t station, bool retired) {
    stations_[station].retired = retired;
}

}  // namespace line
