#include "tools/history/bench/EventTruth.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "vorlan/snapshot_members.h"

namespace {

using Key = std::tuple<EventKind, std::string, unsigned, unsigned>;

Key key_of(const HistoryEvent& e) {
    return {e.kind, e.signal, e.from.value_or(0), e.to.value_or(0)};
}

std::int64_t confirmed(const HistoryEvent& e) { return e.confirmed_ms.value_or(e.at_ms); }

std::vector<std::vector<HistoryEvent>> by_key(const std::vector<HistoryEvent>& events,
                                              std::map<Key, std::size_t>& keys) {
    std::vector<std::vector<HistoryEvent>> lists;
    for (const HistoryEvent& e : events) {
        const auto [it, added] = keys.emplace(key_of(e), lists.size());
        if (added) lists.emplace_back();
        lists[it->second].push_back(e);
    }
    for (auto& list : lists)
        std::stable_sort(
            list.begin(), list.end(),
            [](const HistoryEvent& a, const HistoryEvent& b) { return a.at_ms < b.at_ms; });
    return lists;
}

}  // namespace

std::size_t EventTruth::too_late() const {
    return static_cast<std::size_t>(
        std::count_if(twins.begin(), twins.end(), [](const EventTwin& t) { return t.too_late(); }));
}

std::int64_t EventTruth::latest_ms() const {
    std::int64_t latest = 0;
    for (const EventTwin& t : twins) latest = std::max(latest, t.late_ms);
    return latest;
}

std::int64_t confirm_delay_ms(const HistoryEvent& event, const ConfirmDelays& delays) {
    const SnapshotMember* member = nullptr;
    for (const SnapshotMember& m : kSnapshotMembers)
        if (event.signal == m.key) member = &m;
    if (member == nullptr) return 0;
    const ConfirmDelay delay = delays.of(member->offset);
    switch (event.kind) {
        case EventKind::alarm_set:
        case EventKind::mains_failure:
        case EventKind::generator_start:
        case EventKind::controller_state:
        case EventKind::ats_state:
            return delay.set_ms;
        case EventKind::alarm_cleared:
        case EventKind::mains_return:
        case EventKind::generator_stop:
            return delay.clear_ms;
        // Judged from the store and the plan, or asked for: no delay of a signal's.
        case EventKind::line_lost:
        case EventKind::line_restored:
        case EventKind::service_due_soon:
        case EventKind::service_overdue:
        case EventKind::service_reset:
        case EventKind::exercise_run:
        case EventKind::exercise_missed:
        case EventKind::register_write:
        case EventKind::history_thinned:
        case EventKind::records_lost:
            return 0;
    }
    return 0;
}

EventTruth compare_events(const std::vector<HistoryEvent>& clean,
                          const std::vector<HistoryEvent>& faulty, const ConfirmDelays& delays,
                          std::int64_t round_ms) {
    EventTruth truth;
    std::map<Key, std::size_t> clean_keys, faulty_keys;
    const auto clean_lists = by_key(clean, clean_keys);
    const auto faulty_lists = by_key(faulty, faulty_keys);
    for (const auto& [key, index] : faulty_keys) {
        const std::vector<HistoryEvent>& got = faulty_lists[index];
        const auto truth_of = clean_keys.find(key);
        if (truth_of == clean_keys.end()) {
            truth.false_events.insert(truth.false_events.end(), got.begin(), got.end());
            continue;
        }
        const std::vector<HistoryEvent>& want = clean_lists[truth_of->second];
        std::size_t j = 0;
        for (; j < got.size() && got[j].at_ms < want.front().at_ms; ++j)
            truth.false_events.push_back(got[j]);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const bool last = i + 1 == want.size();
            const auto before_next = [&](const HistoryEvent& e) {
                return last || e.at_ms < want[i + 1].at_ms;
            };
            if (j == got.size() || !before_next(got[j])) {
                truth.missed.push_back(want[i]);
                continue;
            }
            EventTwin twin{want[i], got[j], confirmed(got[j]) - confirmed(want[i]),
                           confirm_delay_ms(want[i], delays) + round_ms};
            truth.twins.push_back(twin);
            for (++j; j < got.size() && before_next(got[j]); ++j)
                truth.false_events.push_back(got[j]);
        }
    }
    for (const auto& [key, index] : clean_keys)
        if (faulty_keys.count(key) == 0)
            truth.missed.insert(truth.missed.end(), clean_lists[index].begin(),
                                clean_lists[index].end());
    const auto by_time = [](const HistoryEvent& a, const HistoryEvent& b) {
        return a.at_ms < b.at_ms;
    };
    std::stable_sort(truth.false_events.begin(), truth.false_events.end(), by_time);
    std::stable_sort(truth.missed.begin(), truth.missed.end(), by_time);
    std::stable_sort(
        truth.twins.begin(), truth.twins.end(),
        [](const EventTwin& a, const EventTwin& b) { return a.clean.at_ms < b.clean.at_ms; });
    return truth;
}

std::string truth_line(const HistoryEvent& event) {
    const std::int64_t s = event.at_ms / 1000;
    char at[32];
    std::snprintf(at, sizeof at, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    std::string line = std::string(at) + " " + event_kind_name(event.kind);
    if (!event.signal.empty()) line += " " + event.signal;
    if (event.from || event.to) line += " " + event.from_text + " -> " + event.to_text;
    if (event.confirmed_ms && *event.confirmed_ms != event.at_ms)
        line += ", confirmed +" + duration_text(*event.confirmed_ms - event.at_ms);
    if (event.after_line_return) line += ", seen after the line returned";
    return line;
}
