#include "tools/history/EventDetector.h"

#include <cstddef>
#include <string_view>

#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr const SnapshotMember& member_at(std::size_t offset) {
    for (const SnapshotMember& member : kSnapshotMembers)
        if (member.offset == offset) return member;
    return kSnapshotMembers[0];
}

// The state members whose changes are events, as the snapshot shows them.
constexpr const SnapshotMember& kControllerStateMember = member_at(VORLAN_FIELD(controller_state));
constexpr const SnapshotMember& kAtsStateMember = member_at(VORLAN_FIELD(ats_state));
static_assert(kControllerStateMember.rule == SnapshotRule::enumeration);
static_assert(kAtsStateMember.rule == SnapshotRule::enumeration);

std::int64_t joined(const Vorlan_Data_t& record, std::size_t high_offset) {
    return std::int64_t{record_word(record, high_offset)} << 16 |
           record_word(record, high_offset + 2);
}

// The running-time counters together, in seconds.
std::int64_t run_seconds(const Vorlan_Data_t& record) {
    return joined(record, VORLAN_FIELD(run_hours_hi)) * 3600 +
           std::int64_t{record.run_minutes} * 60 + record.run_seconds;
}

std::int64_t energy(const Vorlan_Data_t& record) { return joined(record, VORLAN_FIELD(energy_hi)); }

HistoryEvent event(EventKind kind, const Moment& at, std::string_view signal) {
    HistoryEvent e;
    e.kind = kind;
    e.at_ms = at.utc_ms;
    e.signal = signal;
    return e;
}

}  // namespace

EventDetector::EventDetector(Options options) : options_(options) {}

std::vector<HistoryEvent> EventDetector::tick(const Moment& at) {
    std::vector<HistoryEvent> out;
    if (!quiet_since_) quiet_since_ = at;
    const std::int64_t quiet_ms = at.steady_ms - quiet_since_->steady_ms;
    if (!lost_ && quiet_ms >= options_.line_timeout.count()) {
        lost_ = true;
        HistoryEvent lost = event(EventKind::line_lost, at, {});
        lost.length_ms = quiet_ms;
        out.push_back(lost);
    }
    return out;
}

void EventDetector::line_events(const Moment& at, std::vector<HistoryEvent>& out) {
    if (!quiet_since_) return;
    const std::int64_t gap_ms = at.steady_ms - quiet_since_->steady_ms;
    if (!lost_ && gap_ms >= options_.line_timeout.count()) {
        // No tick came in the gap: the loss is dated when a tick would have seen it.
        HistoryEvent lost = event(EventKind::line_lost, at, {});
        lost.at_ms = quiet_since_->utc_ms + options_.line_timeout.count();
        lost.length_ms = options_.line_timeout.count();
        out.push_back(lost);
        lost_ = true;
    }
    if (!lost_) return;
    HistoryEvent restored = event(EventKind::line_restored, at, {});
    restored.length_ms = gap_ms;
    out.push_back(restored);
    lost_ = false;
}

void EventDetector::alarm_events(const Moment& at, const Vorlan_Data_t& now,
                                 std::vector<HistoryEvent>& out) {
    for (const SnapshotMember& member : kSnapshotMembers) {
        if (member.rule != SnapshotRule::alarm) continue;
        const bool was = record_byte(*last_, member.offset) != 0;
        const bool is = record_byte(now, member.offset) != 0;
        if (was == is) continue;
        out.push_back(event(is ? EventKind::alarm_set : EventKind::alarm_cleared, at, member.key));
    }
}

void EventDetector::mains_events(const Moment& at, const Vorlan_Data_t& now,
                                 std::vector<HistoryEvent>& out) {
    const bool was = last_->mains_failure != 0;
    const bool is = now.mains_failure != 0;
    if (was == is) return;
    if (is) {
        outage_since_ = at;
        out.push_back(event(EventKind::mains_failure, at, signal_name::mains_failure));
        return;
    }
    HistoryEvent back = event(EventKind::mains_return, at, signal_name::mains_failure);
    if (outage_since_) back.length_ms = at.steady_ms - outage_since_->steady_ms;
    outage_since_.reset();
    out.push_back(back);
}

void EventDetector::generator_events(const Moment& at, const Vorlan_Data_t& now,
                                     std::vector<HistoryEvent>& out) {
    const bool was = last_->genset_running != 0;
    const bool is = now.genset_running != 0;
    if (was == is) return;
    if (is) {
        run_ = RunStart{at, run_seconds(now), energy(now)};
        out.push_back(event(EventKind::generator_start, at, signal_name::genset_running));
        return;
    }
    HistoryEvent stop = event(EventKind::generator_stop, at, signal_name::genset_running);
    if (run_) {
        stop.length_ms = at.steady_ms - run_->at.steady_ms;
        stop.run_counted_s = run_seconds(now) - run_->run_seconds;
        stop.energy_counted = energy(now) - run_->energy;
    }
    run_.reset();
    out.push_back(stop);
}

void EventDetector::state_events(const Moment& at, const Vorlan_Data_t& now,
                                 std::vector<HistoryEvent>& out) {
    const struct {
        EventKind kind;
        const SnapshotMember& member;
    } kStates[] = {{EventKind::controller_state, kControllerStateMember},
                   {EventKind::ats_state, kAtsStateMember}};
    for (const auto& state : kStates) {
        const unsigned was = record_word(*last_, state.member.offset);
        const unsigned is = record_word(now, state.member.offset);
        if (was == is) continue;
        HistoryEvent change = event(state.kind, at, state.member.key);
        change.from = was;
        change.to = is;
        change.from_text = state.member.texts->text(was);
        change.to_text = state.member.texts->text(is);
        out.push_back(change);
    }
}

std::vector<HistoryEvent> EventDetector::record(const Moment& at, const Vorlan_Data_t& now) {
    std::vector<HistoryEvent> out;
    line_events(at, out);
    quiet_since_ = at;
    if (last_) {
        alarm_events(at, now, out);
        mains_events(at, now, out);
        generator_events(at, now, out);
        state_events(at, now, out);
    }
    last_ = now;
    return out;
}
