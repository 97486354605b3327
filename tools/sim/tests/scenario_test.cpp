// The scripted genset, stepped the way the simulator steps it: one render per round.

#include "tools/sim/Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int kStep = 5;
constexpr int kSteps = 100;  // a little over two loops of the script

// Joins a 32-bit value held in two registers, high word first: a high word of 1 and a low word of
// 2 give 65538.
std::uint32_t joined(const sim::Image& image, std::size_t high) {
    return (static_cast<std::uint32_t>(image.registers[high]) << 16) | image.registers[high + 1];
}

// Folds hours, minutes and seconds into one number, so that two images can be subtracted across a
// rollover: 1, 2 and 3 give 3723. The hours are widened to 64 bits first, because a large count
// times 3600 would wrap in 32.
std::uint64_t run_seconds(const sim::Image& image) {
    return std::uint64_t{joined(image, 42)} * 3600 + image.registers[44] * 60u +
           image.registers[45];
}

std::vector<sim::Image> run(int step, int steps) {
    sim::Scenario scenario(step);
    // The first image is taken before any advance, so image i shows the script after i advances
    // and 100 images need 99.
    std::vector<sim::Image> images{scenario.render()};
    for (int i = 1; i < steps; ++i) {
        scenario.advance();
        images.push_back(scenario.render());
    }
    return images;
}

// Consecutive repeats folded into one.
std::vector<int> changes(const std::vector<sim::Image>& images, std::size_t reg) {
    std::vector<int> seen;
    // Only neighbours are compared, so 0, 0, 1, 1, 0 gives 0, 1, 0: a value that comes back later
    // is listed again.
    for (const sim::Image& image : images)
        if (seen.empty() || seen.back() != image.registers[reg])
            seen.push_back(image.registers[reg]);
    return seen;
}

TEST(SimScenario, RunsTheStartSequenceAndTheTransfersInOrder) {
    const std::vector<sim::Image> images = run(kStep, kSteps);
    const std::vector<int> one_loop = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13};
    std::vector<int> two_loops = one_loop;
    two_loops.insert(two_loops.end(), one_loop.begin(), one_loop.end());
    // The closing 0 demands that a third loop begins, which makes 25 entries in all.
    two_loops.push_back(0);
    const std::vector<int> states = changes(images, 34);
    // This has to stop the test on a short run, as the iterator arithmetic below would pass the
    // end of the list.
    ASSERT_GE(states.size(), two_loops.size());
    EXPECT_EQ(
        std::vector<int>(states.begin(), states.begin() + static_cast<long>(two_loops.size())),
        two_loops);

    // mains closed, transfer, generator closed, transfer, mains closed
    const std::vector<int> ats = changes(images, 38);
    EXPECT_EQ(std::vector<int>(ats.begin(), ats.begin() + 5), (std::vector<int>{3, 2, 0, 2, 3}));
    // the mains fail before the start and come back while the genset carries the load
    const std::vector<int> mains = changes(images, 40);
    EXPECT_EQ(std::vector<int>(mains.begin(), mains.begin() + 3), (std::vector<int>{0, 1, 0}));
}

TEST(SimScenario, EveryMomentIsConsistent) {
    const std::vector<sim::Image> images = run(kStep, kSteps);
    // If no step is cranking, its minimum stays at 1000 and the comparison after the loop fails
    // instead of passing on no data.
    int lowest_cranking = 1000, lowest_otherwise = 1000;
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const sim::Image& m = images[i];
        const auto& c = m.coils;
        const auto& r = m.registers;
        const bool mains_up = r[0] != 0;
        EXPECT_EQ(c[64], !mains_up);  // mains failure
        EXPECT_EQ(c[68], !mains_up);  // no mains
        EXPECT_EQ(c[65], mains_up);   // mains normal
        EXPECT_EQ(r[40], mains_up ? 0 : 1);
        EXPECT_EQ(r[6] != 0, mains_up);
        // This holds in one direction only: coil 7 implies state 9, but state 9 with coil 7 clear
        // is accepted.
        if (c[7]) {  // generator on load
            EXPECT_EQ(r[38], 0);
            EXPECT_TRUE(c[72]) << "generator on load but not normal";
            EXPECT_EQ(r[34], 9);
        }
        if (c[6]) {  // mains on load
            EXPECT_EQ(r[38], 3);
            EXPECT_TRUE(mains_up);
        }
        // Both may be clear. With register 38 at 2 they have to be, since the blocks above tie
        // coil 7 to 0 and coil 6 to 3.
        EXPECT_FALSE(c[6] && c[7]);
        // Checked in both directions, so a reading left over after the load has gone fails as well
        // as one missing under load.
        for (std::size_t reg : {14u, 15u, 16u, 26u, 29u})
            EXPECT_EQ(r[reg] != 0, c[7] != 0) << "register " << reg;
        EXPECT_EQ(c[56], r[34] == 3) << "start relay outside cranking";
        if (c[56]) {
            EXPECT_TRUE(c[57]) << "cranking without fuel";
        }
        EXPECT_EQ(c[47], r[23] >= 3000);  // running once past crank disconnect
        EXPECT_EQ(c[3], r[24] < 230);
        int& lowest = r[34] == 3 ? lowest_cranking : lowest_otherwise;
        lowest = std::min<int>(lowest, r[24]);
        EXPECT_EQ(c[41], 1);  // auto mode throughout
        if (c[72]) {
            EXPECT_GE(r[7], 220);
            EXPECT_GE(r[13], 490);
        }
    }
    EXPECT_LT(lowest_cranking, lowest_otherwise) << "the battery must sag most while cranking";
    EXPECT_LT(lowest_cranking, 230);
}

TEST(SimScenario, CountersAdvanceOnlyWhileRunning) {
    const std::vector<sim::Image> images = run(kStep, kSteps);
    // The counters start with high words in use, so word order shows.
    EXPECT_NE(images[0].registers[42], 0);
    EXPECT_NE(images[0].registers[46], 0);
    EXPECT_NE(images[0].registers[48], 0);
    int starts = 0;
    for (std::size_t i = 1; i < images.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const sim::Image& before = images[i - 1];
        const sim::Image& now = images[i];
        // A step counts in full by the state at its end: if coil 47 is set in the later image the
        // time grows by 5 seconds, otherwise by nothing.
        EXPECT_EQ(run_seconds(now) - run_seconds(before), now.coils[47] ? kStep : 0u);
        // The folded difference would accept 75 seconds without a carry into the minutes, so the
        // ranges are checked separately.
        EXPECT_LT(now.registers[44], 60);
        EXPECT_LT(now.registers[45], 60);
        // The subtraction is unsigned, so a counter that went back wraps to a huge number and
        // fails below.
        const std::uint32_t added_starts = joined(now, 46) - joined(before, 46);
        // Only the step that enters state 3 counts as a start, not the ones that stay in it.
        EXPECT_EQ(added_starts, now.registers[34] == 3 && before.registers[34] != 3 ? 1u : 0u);
        starts += static_cast<int>(added_starts);
        EXPECT_GE(joined(now, 48), joined(before, 48));
        if (now.coils[7] == 0) {
            EXPECT_EQ(joined(now, 48), joined(before, 48));
        }
    }
    EXPECT_EQ(starts, 2);
    // Without this, a counter that never moved would pass the checks in the loop.
    EXPECT_GT(joined(images.back(), 48), joined(images.front(), 48));
}

TEST(SimScenario, LoopsAndHoldsStillAtStepZero) {
    const std::vector<sim::Image> images = run(kStep, kSteps);
    // The first loop ends where the second starts; only the counters differ.
    std::size_t next_loop = 0;
    // Zero doubles as "not found yet", which is unambiguous because the search begins at 1.
    for (std::size_t i = 1; i < images.size() && next_loop == 0; ++i)
        if (images[i].registers[34] == 0 && images[i - 1].registers[34] == 13) next_loop = i;
    ASSERT_NE(next_loop, 0u);
    sim::Image first = images[0], second = images[next_loop];
    // The counters keep growing from loop to loop, so they are blanked in these copies; 49 is the
    // low word of the pair at 48.
    for (std::size_t reg = 42; reg <= 49; ++reg) first.registers[reg] = second.registers[reg] = 0;
    EXPECT_EQ(first.coils, second.coils);
    EXPECT_EQ(first.registers, second.registers);

    // With a step of zero the scenario is still advanced nine times, and here the counters have to
    // stand still too.
    const std::vector<sim::Image> held = run(0, 10);
    for (const sim::Image& image : held) {
        EXPECT_EQ(image.coils, held[0].coils);
        EXPECT_EQ(image.registers, held[0].registers);
    }
}

}  // namespace
