// The compact line of a round: its values, and the faults and warnings set.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tools/history/SnapshotLine.h"
#include "tools/host/views/CompactLine.h"
#include "tools/host/views/RoundFacts.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

using line::RoundEnd;
using line::RoundReport;

namespace {

RoundReport completed_round() {
    RoundReport r;
    r.number = 3;
    r.end = RoundEnd::completed;
    r.duration = std::chrono::microseconds(1131400);
    r.requests = 22;
    return r;
}

// The text parsed as the round loop parses it.
Json::Value parsed(const std::string& text) {
    // Returning by value copies the document, which belongs to `facts` and would otherwise die
    // with it.
    RoundFacts facts;
    facts.snapshot = text;
    return facts.document();
}

// Takes the whole path from record to snapshot text to JSON to line, so an expected line also
// depends on how SnapshotLine spells the values.
std::string line_of(const Vorlan_Data_t& record) {
    std::string snapshot;
    SnapshotLine().append(record, snapshot);
    return compact_line(completed_round(), parsed(snapshot));
}

// Copies the bytes because a field at an arbitrary offset need not be aligned for a 16-bit write.
// The value goes in with the host's byte order.
void set_word(Vorlan_Data_t& record, std::size_t offset, std::uint16_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, &value, sizeof value);
}

// From the controller's documentation: what tells how the genset stands,
// never an alert, and which alerts are warnings; every other flag is a fault.
const std::set<std::size_t> kStatusFlags = {
    VORLAN_FIELD(mains_on_load),
    VORLAN_FIELD(gen_on_load),
    VORLAN_FIELD(manual_mode),
    VORLAN_FIELD(auto_mode),
    VORLAN_FIELD(stop_mode),
    VORLAN_FIELD(test_mode),
    VORLAN_FIELD(genset_running),
    VORLAN_FIELD(oil_pressure_input),
    VORLAN_FIELD(programmable_input),
    VORLAN_FIELD(remote_start_input),
    VORLAN_FIELD(start_relay_output),
    VORLAN_FIELD(fuel_relay_output),
    VORLAN_FIELD(programmable_output_1),
    VORLAN_FIELD(programmable_output_2),
    VORLAN_FIELD(mains_normal),
    VORLAN_FIELD(gen_normal),
};
const std::set<std::size_t> kWarnings = {
    VORLAN_FIELD(common_warning),       VORLAN_FIELD(battery_under_voltage),
    VORLAN_FIELD(battery_over_voltage), VORLAN_FIELD(fuel_level_low),
    VORLAN_FIELD(stop_failure),         VORLAN_FIELD(gen_over_current_warning),
    VORLAN_FIELD(mains_over_voltage),   VORLAN_FIELD(mains_under_voltage),
    VORLAN_FIELD(mains_phase_loss),     VORLAN_FIELD(gen_over_voltage),
    VORLAN_FIELD(gen_under_voltage),    VORLAN_FIELD(gen_over_freq),
    VORLAN_FIELD(gen_under_freq),       VORLAN_FIELD(gen_over_current),
};

// The line of an all-zero record. Other tests compare with it or cut its tail off, so a change of
// wording here reaches them too.
constexpr char kQuiet[] =
    "round 3: 1131.4 ms, 0 errors | 控制器运行状态 待机 | 市电 0/0/0 V | 发电 0/0/0 V | "
    "电池电压 0.0 V | no faults or warnings";

TEST(CompactLine, ValuesWithTheirUnitsAndScaling) {
    EXPECT_EQ(line_of(Vorlan_Data_t{}), kQuiet);
    Vorlan_Data_t record{};
    set_word(record, VORLAN_FIELD(controller_state), 9);
    set_word(record, VORLAN_FIELD(mains_ua), 230);
    set_word(record, VORLAN_FIELD(mains_ub), 231);
    set_word(record, VORLAN_FIELD(mains_uc), 229);
    // The largest 16-bit value must print as 65535, which a signed reading would turn into -1.
    set_word(record, VORLAN_FIELD(gen_uc), 65535);
    // The battery is held in tenths: 271 must read 27.1 V, while the phase voltages are whole.
    set_word(record, VORLAN_FIELD(battery_voltage), 271);
    EXPECT_EQ(line_of(record),
              "round 3: 1131.4 ms, 0 errors | 控制器运行状态 正常运行 | 市电 230/231/229 V | "
              "发电 0/0/65535 V | 电池电压 27.1 V | no faults or warnings");

    RoundReport broken = completed_round();
    broken.end = RoundEnd::timeout;
    // rfind from position 0 matches only at the start, so this checks the beginning and leaves the
    // rest of the line open.
    EXPECT_EQ(compact_line(broken, parsed("{}")).rfind("round 3: not completed", 0), 0u);
    // Text that does not parse gives a document that is no object; the round's own figures must
    // still be shown.
    EXPECT_EQ(compact_line(completed_round(), parsed("not json")),
              "round 3: 1131.4 ms, 0 errors | (no snapshot)");
}

// Sets one flag at a time in an otherwise zero record, so that a wrong kind or a missing name
// points to a single member.
TEST(CompactLine, EachFaultOrWarningAloneIsNamedByItsKindAndNoStatusFlagIs) {
    std::size_t faults = 0;
    for (const SnapshotMember& member : kSnapshotMembers) {
        // One-byte members are the flags; wider ones hold values and are passed over.
        if (member.width != 1) continue;
        SCOPED_TRACE(member.key);
        Vorlan_Data_t record{};
        reinterpret_cast<std::uint8_t*>(&record)[member.offset] = 1;
        const std::string line = line_of(record);
        // Keeps the quiet line up to its last part. Both lengths are in bytes, so the Chinese text
        // before the cut does not upset the count.
        const std::string head(kQuiet,
                               std::strlen(kQuiet) - std::strlen(" | no faults or warnings"));
        if (kStatusFlags.count(member.offset)) {
            EXPECT_EQ(line, kQuiet);
            continue;
        }
        const bool warning = kWarnings.count(member.offset) != 0;
        faults += !warning;
        EXPECT_EQ(line, head + (warning ? " | warning: " : " | fault: ") + member.key);
    }
    // 44 flags less 16 status flags and 14 warnings leave 14 faults. The count catches a flag
    // added to or dropped from the member table, and a listed offset that matches no flag.
    EXPECT_EQ(faults, 44u - kStatusFlags.size() - kWarnings.size());
}

// The flags are set in a different order from the expected one, so the result cannot come from the
// order of assignment. mains_on_load is set among them and must not be named.
TEST(CompactLine, FaultsComeBeforeWarningsInTheSnapshotsOrder) {
    Vorlan_Data_t record{};
    record.no_mains = 1;
    record.mains_failure = 1;
    record.battery_under_voltage = 1;
    record.mains_on_load = 1;
    record.common_alarm = 1;
    record.gen_over_current = 1;
    const std::string line = line_of(record);
    // Starts at the battery's part, leaving out the round and phase figures that another test
    // covers.
    EXPECT_EQ(line.substr(line.find(" V | 电池电压")),
              " V | 电池电压 0.0 V | fault: 公共报警, 市电故障, 无市电 | warning: 电池欠压警告, "
              "发电过流");
}

}  // namespace
