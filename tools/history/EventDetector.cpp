#include "tools/history/EventDetector.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "tools/common/LineLoss.h"
#include "tools/history/HistorySummary.h"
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

// The running time in seconds and the energy, as the day figures count them.
std::int64_t run_seconds(const Vorlan_Data_t& record) {
    return static_cast<std::int64_t>(summary_counter_value(record, SummaryCounter::run_time));
}

std::int64_t energy(const Vorlan_Data_t& record) {
    return static_cast<std::int64_t>(summary_counter_value(record, SummaryCounter::energy));
}

HistoryEvent event(EventKind kind, const Moment& began, const Moment& confirmed,
                   std::string_view signal) {
    HistoryEvent e;
    e.kind = kind;
    e.at_ms = began.utc_ms;
    e.confirmed_ms = confirmed.utc_ms;
    e.signal = signal;
    return e;
}

HistoryEvent event(EventKind kind, const Moment& at, std::string_view signal) {
    return event(kind, at, at, signal);
}

}  // namespace

EventDetector::EventDetector(Options options) : options_(std::move(options)) {
    for (const SnapshotMember& member : kSnapshotMembers)
        if (member.rule == SnapshotRule::alarm)
            watches_.push_back(
                {member.offset, Makes::alarm, false, options_.confirm.of(member.offset), 0, {}});
    const struct {
        std::size_t offset;
        Makes makes;
    } kOthers[] = {{VORLAN_FIELD(mains_failure), Makes::mains},
                   {VORLAN_FIELD(genset_running), Makes::generator},
                   {kControllerStateMember.offset, Makes::state},
                   {kAtsStateMember.offset, Makes::state}};
    for (const auto& other : kOthers)
        watches_.push_back({other.offset,
                            other.makes,
                            other.makes == Makes::state,
                            options_.confirm.of(other.offset),
                            0,
                            {}});
}

std::vector<HistoryEvent> EventDetector::tick(const Moment& at) {
    std::vector<HistoryEvent> out;
    if (!quiet_since_) quiet_since_ = at;
    const std::int64_t quiet_ms = at.steady_ms - quiet_since_->steady_ms;
    if (!lost_ && line_loss_due(quiet_ms, options_.line_timeout.count(), failed_rounds_,
                                options_.lost_after_rounds)) {
        lost_ = true;
        HistoryEvent lost = event(EventKind::line_lost, at, {});
        lost.length_ms = quiet_ms;
        out.push_back(lost);
    }
    return out;
}

std::vector<HistoryEvent> EventDetector::failed_round(const Moment& at) {
    ++failed_rounds_;
    return tick(at);
}

bool EventDetector::line_events(const Moment& at, std::vector<HistoryEvent>& out) {
    if (!quiet_since_) return false;
    const std::int64_t gap_ms = at.steady_ms - quiet_since_->steady_ms;
    if (!lost_ && line_loss_due(gap_ms, options_.line_timeout.count(), failed_rounds_,
                                options_.lost_after_rounds)) {
        // No tick came in the gap: the loss is dated when a tick would have seen it.
        HistoryEvent lost = event(EventKind::line_lost, at, {});
        lost.at_ms = quiet_since_->utc_ms + options_.line_timeout.count();
        lost.confirmed_ms = lost.at_ms;
        lost.length_ms = options_.line_timeout.count();
        out.push_back(lost);
        lost_ = true;
    }
    if (!lost_) return false;
    HistoryEvent restored = event(EventKind::line_restored, at, {});
    restored.length_ms = gap_ms;
    out.push_back(restored);
    lost_ = false;
    return true;
}

std::optional<EventDetector::Confirmed> EventDetector::confirm(Watch& watch, const Moment& at,
                                                               const Vorlan_Data_t& now,
                                                               bool line_returned) {
    const unsigned value =
        watch.word ? record_word(now, watch.offset) : unsigned{record_byte(now, watch.offset) != 0};
    if (value == watch.confirmed) {
        watch.pending.reset();  // it went back in time: no event
        return std::nullopt;
    }
    // What changed while the line was lost is told once, as this round shows
    // it: when it began and whether it held are not known.
    if (line_returned || !watch.pending || watch.pending->value != value)
        watch.pending = Change{value, Seen{at, run_seconds(now), energy(now)}};
    const std::int64_t delay = watch.word || value != 0 ? watch.delay.set_ms : watch.delay.clear_ms;
    if (!line_returned && at.steady_ms - watch.pending->began.at.steady_ms < delay)
        return std::nullopt;
    const Confirmed confirmed{watch.confirmed, *watch.pending, line_returned};
    watch.confirmed = value;
    watch.pending.reset();
    return confirmed;
}

void EventDetector::alarm_event(const Watch& watch, const Confirmed& c,
                                std::vector<HistoryEvent>& out) {
    out.push_back(event(c.change.value ? EventKind::alarm_set : EventKind::alarm_cleared,
                        c.change.began.at, at_, member_at(watch.offset).key));
}

void EventDetector::mains_event(const Confirmed& c, std::vector<HistoryEvent>& out) {
    const Moment& began = c.change.began.at;
    if (c.change.value) {
        outage_since_ = began;
        out.push_back(event(EventKind::mains_failure, began, at_, signal_name::mains_failure));
        return;
    }
    HistoryEvent back = event(EventKind::mains_return, began, at_, signal_name::mains_failure);
    if (outage_since_) back.length_ms = began.steady_ms - outage_since_->steady_ms;
    outage_since_.reset();
    out.push_back(back);
}

void EventDetector::generator_event(const Confirmed& c, std::vector<HistoryEvent>& out) {
    const Seen& began = c.change.began;
    if (c.change.value) {
        run_ = began;
        out.push_back(
            event(EventKind::generator_start, began.at, at_, signal_name::genset_running));
        return;
    }
    HistoryEvent stop =
        event(EventKind::generator_stop, began.at, at_, signal_name::genset_running);
    if (run_) {
        stop.length_ms = began.at.steady_ms - run_->at.steady_ms;
        stop.run_counted_s = began.run_seconds - run_->run_seconds;
        stop.energy_counted = began.energy - run_->energy;
    }
    run_.reset();
    out.push_back(stop);
}

void EventDetector::state_event(const Watch& watch, const Confirmed& c,
                                std::vector<HistoryEvent>& out) {
    const SnapshotMember& member = member_at(watch.offset);
    const EventKind kind = watch.offset == kControllerStateMember.offset
                               ? EventKind::controller_state
                               : EventKind::ats_state;
    HistoryEvent change = event(kind, c.change.began.at, at_, member.key);
    change.from = c.was;
    change.to = c.change.value;
    change.from_text = member.texts->text(c.was);
    change.to_text = member.texts->text(c.change.value);
    out.push_back(change);
}

std::vector<HistoryEvent> EventDetector::record(const Moment& at, const Vorlan_Data_t& now) {
    std::vector<HistoryEvent> out;
    const bool returned = line_events(at, out);
    quiet_since_ = at;
    failed_rounds_ = 0;
    at_ = at;
    if (!baseline_) {
        baseline_ = true;
        for (Watch& watch : watches_)
            watch.confirmed = watch.word ? record_word(now, watch.offset)
                                         : unsigned{record_byte(now, watch.offset) != 0};
        return out;
    }
    for (Watch& watch : watches_) {
        const std::optional<Confirmed> c = confirm(watch, at, now, returned);
        if (!c) continue;
        const std::size_t before = out.size();
        switch (watch.makes) {
            case Makes::alarm:
                alarm_event(watch, *c, out);
                break;
            case Makes::mains:
                mains_event(*c, out);
                break;
            case Makes::generator:
                generator_event(*c, out);
                break;
            case Makes::state:
                state_event(watch, *c, out);
                break;
        }
        for (std::size_t i = before; i < out.size(); ++i)
            out[i].after_line_return = c->after_line_return;
    }
    return out;
}
