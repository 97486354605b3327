#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vorlan/Vorlan_Data_t.h"

// When each alarm flag of the snapshot was set, exactly, from records in time
// order: a period runs from the first record that shows the flag set to the
// first that shows it clear again. The plots cut time into buckets; this keeps
// the count and the total however long the range.
class AlarmPeriods {
public:
    struct Period {
        std::int64_t from_ms;
        std::optional<std::int64_t> to_ms;  // none: still set at the last record
    };
    struct Alarm {
        std::size_t member = 0;  // its kSnapshotMembers row
        std::size_t periods = 0;
        std::int64_t set_ms = 0;    // in all, up to the last record for one still set
        bool set_at_first = false;  // it may have been set before the range
        std::vector<Period> first;  // the first kListed periods
    };

    static constexpr std::size_t kListed = 10;

    AlarmPeriods();

    void add(std::int64_t at_ms, const Vorlan_Data_t& record);
    // Every alarm with its periods, closed at the last record.
    std::vector<Alarm> finish() const;

private:
    std::vector<Alarm> alarms_;
    std::vector<std::optional<std::int64_t>> set_since_;
    std::optional<std::int64_t> last_ms_;
};
