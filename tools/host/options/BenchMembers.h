#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "tools/common/LineOptionRows.h"
#include "tools/common/OptionRow.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/options/MqttOptionRows.h"
#include "tools/host/options/NotifyOptions.h"

// The members of the configuration's "benchHost" that stand for command-line
// options: each is named as its option's row, takes what the option takes,
// and applies when the command line leaves the option out. What JSON type a
// member must have follows from its row's kind; the range and the check are
// the option's own (tools/host/commands/ConfigOptions.h).
enum class MemberKind { text, whole_number, number, flag };

struct BenchMember {
    const char* name;
    MemberKind kind;
};

constexpr BenchMember member(const TextRow& row) { return {row.name, MemberKind::text}; }
constexpr BenchMember member(const FlagRow& row) { return {row.name, MemberKind::flag}; }
template <typename T>
constexpr BenchMember member(const NumberRow<T>& row) {
    return {row.name, std::is_integral_v<T> ? MemberKind::whole_number : MemberKind::number};
}
template <typename T, std::size_t N>
constexpr BenchMember member(const ChoiceRow<T, N>& row) {
    return {row.name, MemberKind::text};
}

// Every option of `poll` and `simulate` but --config itself and the
// simulator's own switches, which stay on the command line.
// One row a line, so that a member added is a line added.
// clang-format off
inline constexpr BenchMember kBenchOptionMembers[] = {
    member(line_rows::kDevice),
    member(line_rows::kTcp),
    member(line_rows::kModbusTcp),
    member(line_rows::kBaud),
    member(line_rows::kParity),
    member(line_rows::kSlave),
    member(line_rows::kTimeoutMs),
    member(host_rows::kPlugin),
    member(host_rows::kVerbose),
    member(host_rows::kRounds),
    member(host_rows::kInterval),
    member(host_rows::kGap),
    member(host_rows::kCompact),
    member(host_rows::kJson),
    member(host_rows::kReconnect),
    member(host_rows::kRetries),
    member(host_rows::kHistory),
    member(host_rows::kLineLost),
    member(host_rows::kLostAfterRounds),
    member(host_rows::kNoConfirm),
    member(host_rows::kHistoryBudget),
    member(host_rows::kHistoryRawDays),
    member(host_rows::kHistoryMinuteDays),
    member(host_rows::kHistoryCommitRounds),
    member(host_rows::kServiceHours),
    member(host_rows::kServiceDays),
    member(host_rows::kExerciseAt),
    member(host_rows::kHistoryDir),
    member(host_rows::kTrace),
    member(host_rows::kStats),
    member(host_rows::kStatsEvery),
    member(host_rows::kHttp),
    member(host_rows::kAllowWrite),
    member(host_rows::kSim),
    member(mqtt_rows::kUrl),
    member(mqtt_rows::kCaFile),
    member(mqtt_rows::kCredentials),
    member(mqtt_rows::kPrefix),
    member(mqtt_rows::kRefresh),
    member(mqtt_rows::kStatisticsEvery),
    member(mqtt_rows::kDiscovery),
    member(mqtt_rows::kAllowWrite),
    member(mqtt_rows::kQueueLimit),
    member(mqtt_rows::kRetryMax),
    member(notify_rows::kUrl),
    member(notify_rows::kKinds),
    member(notify_rows::kCaFile),
    member(notify_rows::kRetryMax),
    member(notify_rows::kQueueLimit),
};
// clang-format on

// The member the file had before it took every option: --interval's.
inline constexpr const char* kIntervalSecondsMember = "intervalSeconds";
// benchHost's own member with the events' confirmation delays, per signal.
inline constexpr const char* kConfirmMember = "confirm";
// benchHost's own members with the genset's duties: the service interval and
// the exercise schedule.
inline constexpr const char* kServiceMember = "service";
inline constexpr const char* kExerciseMember = "exercise";
// benchHost's own member with the registers that may be written remotely.
inline constexpr const char* kRemoteWritableMember = "remoteWritable";

namespace bench_members_check {
constexpr bool unique_names() {
    constexpr std::size_t n = std::size(kBenchOptionMembers);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view name = kBenchOptionMembers[i].name;
        if (name == "deviceId" || name == kIntervalSecondsMember || name == kConfirmMember ||
            name == kServiceMember || name == kExerciseMember || name == "config")
            return false;
        for (std::size_t j = i + 1; j < n; ++j)
            if (name == kBenchOptionMembers[j].name) return false;
    }
    return true;
}
static_assert(unique_names(), "each benchHost member once, none named as the file's own members");
}  // namespace bench_members_check
