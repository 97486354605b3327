#include <gtest/gtest.h>

#include <string>

#include "tools/sim/served_log.h"

namespace {

// Distinct values at both ends of both tables, so a shifted or reversed field shows.
sim::ServedRound sample() {
    sim::ServedRound round;
    round.round = 12;
    round.seconds = 55;
    round.phase = "crank";
    round.image.coils[0] = 1;
    round.image.coils[2] = 1;
    round.image.coils[79] = 1;
    round.image.registers[0] = 0xABCD;
    round.image.registers[1] = 0x0012;
    round.image.registers[63] = 0x1234;
    return round;
}

TEST(SimServedLog, WritesOneLineInTheDocumentedForm) {
    const std::string line = sim::format_served(sample());
    const std::string coils = "101" + std::string(76, '0') + "1";
    std::string regs = "abcd,0012";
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

}  // namespace
