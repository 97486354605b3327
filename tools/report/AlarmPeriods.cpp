#include "tools/report/AlarmPeriods.h"

#include <iterator>

#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

AlarmPeriods::AlarmPeriods() {
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
        if (kSnapshotMembers[i].rule != SnapshotRule::alarm) continue;
        Alarm alarm;
        alarm.member = i;
        alarms_.push_back(alarm);
    }
    set_since_.resize(alarms_.size());
}

void AlarmPeriods::add(std::int64_t at_ms, const Vorlan_Data_t& record) {
    const bool first_record = !last_ms_;
    last_ms_ = at_ms;
    for (std::size_t a = 0; a < alarms_.size(); ++a) {
        Alarm& alarm = alarms_[a];
        std::optional<std::int64_t>& since = set_since_[a];
        const bool set = record_byte(record, kSnapshotMembers[alarm.member].offset) != 0;
        if (set == since.has_value()) continue;
        if (set) {
            since = at_ms;
            alarm.set_at_first = alarm.set_at_first || first_record;
            if (alarm.first.size() < kListed) alarm.first.push_back({at_ms, std::nullopt});
            ++alarm.periods;
            continue;
        }
        alarm.set_ms += at_ms - *since;
        if (alarm.periods <= kListed) alarm.first.back().to_ms = at_ms;
        since.reset();
    }
}

std::vector<AlarmPeriods::Alarm> AlarmPeriods::finish() const {
    std::vector<Alarm> alarms = alarms_;
    for (std::size_t a = 0; a < alarms.size(); ++a)
        if (set_since_[a]) alarms[a].set_ms += *last_ms_ - *set_since_[a];
    return alarms;
}
