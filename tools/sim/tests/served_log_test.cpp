/*
 * Checks the text lines for served rounds and for faults in both directions: the exact text
 * written, the values read back, and the refusal of damaged lines. The exact text is tested apart
 * from the round trip, because a writer and a reader that share a mistake would still agree with
 * each other. The served-round tests build on sample(), and many damaged lines are cut from a good
 * one so that they differ from it in one place.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/sim/ServedLog.h"

namespace {

// Distinct values at both ends of both tables, so a shifted or reversed field shows.
sim::ServedRound sample() {
    // The expected text relies on every coil and register not set here being zero.
    sim::ServedRound round;
    round.round = 12;
    round.seconds = 55;
    round.phase = "crank";
    round.image.coils[0] = 1;
    round.image.coils[2] = 1;
    round.image.coils[79] = 1;
    // The letters show the case of the hex digits, and the next value shows that leading zeros are
    // kept.
    round.image.registers[0] = 0xABCD;
    round.image.registers[1] = 0x0012;
    round.image.registers[63] = 0x1234;
    return round;
}

TEST(SimServedLog, WritesOneLineInTheDocumentedForm) {
    const std::string line = sim::format_served(sample());
    // Three coils, 76 zeros and the last coil make 80, indexes 0 to 79.
    const std::string coils = "101" + std::string(76, '0') + "1";
    std::string regs = "abcd,0012";
    // Registers 2 to 62 are the zeros between the two set at the front and the one at index 63.
    for (int i = 2; i < 63; ++i) regs += ",0000";
    regs += ",1234";
    EXPECT_EQ(line, "round 12 t 55 phase crank coils " + coils + " regs " + regs + "\n");
}

TEST(SimServedLog, ReadsBackWhatItWrites) {
    const auto parsed = sim::parse_served(sim::format_served(sample()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->round, 12u);
    EXPECT_EQ(parsed->seconds, 55);
    EXPECT_EQ(parsed->phase, "crank");
    EXPECT_EQ(parsed->image.coils, sample().image.coils);
    EXPECT_EQ(parsed->image.registers, sample().image.registers);
}

TEST(SimServedLog, RejectsDamagedLines) {
    // The cases edit copies of this line, since erase and replace change a string in place.
    const std::string good = sim::format_served(sample());
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"empty", ""},
        {"no round number", "round x" + good.substr(good.find(" t "))},
        {"a coil short", std::string(good).erase(good.find(" regs") - 1, 1)},
        {"a coil that is not 0 or 1", std::string(good).replace(good.find("coils ") + 6, 1, "2")},
        {"a register short", good.substr(0, good.size() - 2) + "\n"},
        {"a register not hex", std::string(good).replace(good.find("abcd"), 4, "abcg")},
        {"a field too many", good.substr(0, good.size() - 1) + " more\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(sim::parse_served(c.line));
    }
}

// Every kind of fault the plan can give, each on another request, so a
// field read from the wrong place shows.
TEST(SimFaultLog, WritesAndReadsBackEveryKind) {
    EXPECT_EQ(sim::format_fault({37, 2, sim::FaultKind::bad_crc, 1, 59, 2}),
              "request 37 round 2 fault bad-crc function 1 address 59 count 2\n");
    std::uint64_t request = 100;
    // The kinds come from the table itself, so a row added there is tried without a change here.
    for (const sim::FaultRow& row : sim::kFaultRows) {
        SCOPED_TRACE(row.option);
        const sim::FaultNote note{++request, 7, row.kind, 3, 42, 8};
        const auto parsed = sim::parse_fault(sim::format_fault(note));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->request, request);
        EXPECT_EQ(parsed->round, 7u);
        EXPECT_EQ(parsed->kind, row.kind);
        EXPECT_EQ(parsed->function, 3);
        EXPECT_EQ(parsed->address, 42);
        EXPECT_EQ(parsed->count, 8);
    }
}

TEST(SimFaultLog, RejectsDamagedLines) {
    const std::string good = "request 37 round 2 fault drop function 1 address 59 count 2\n";
    // The undamaged line must parse first; otherwise the cases below could be refused for a reason
    // they all share.
    ASSERT_TRUE(sim::parse_fault(good));
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"empty", ""},
        {"a served-log line", sim::format_served(sample())},
        {"an unknown fault", std::string(good).replace(good.find("drop"), 4, "sluggish")},
        {"no fault at all", std::string(good).replace(good.find("drop"), 4, "none")},
        {"no count", good.substr(0, good.find(" count")) + "\n"},
        {"a field too many", good.substr(0, good.size() - 1) + " more\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(sim::parse_fault(c.line));
    }
}

}  // namespace
