// The bench host with a thinned store and with saves committed together.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/ScenarioRecords.h"
#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tools/common/PipedChild.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/StoreTiers.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/sim/Scenario.h"

namespace {

std::string timeout() { return std::to_string(kTestTimeout.count()); }

// EXPECT, not ASSERT, since gtest's ASSERT macros need a function returning void: after a failed
// query the test goes on with whatever number came back.
std::int64_t records_in(const std::string& store) {
    std::string error;
    const std::int64_t n = probe_number(store, "SELECT count(*) FROM records", error);
    EXPECT_EQ(error, "");
    return n;
}

// A host killed while its saves wait in an open group loses them; the next
// host to open the store says so, in its output and as a stored event.
TEST(HistoryHostGroups, SavesLostAtAnUncleanEndAreNamedAtTheNextStart) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    PipedChild host;
    std::string error;
    // No --rounds, so the host is still running when the kill comes, and a group of 3600 rounds is
    // far from full at round 3. Its stderr is the stream read here, line by line.
    ASSERT_TRUE(host.start({VORLAN_HOST_PATH, "simulate", "--interval", "0", "--timeout", timeout(),
                            "--sim", VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH, "--history",
                            store, "--history-commit-rounds", "3600"},
                           STDERR_FILENO,
                           {ChildStream::file(STDIN_FILENO, "/dev/null"),
                            ChildStream::file(STDOUT_FILENO, "/dev/null")},
                           false, error))
        << error;
    // One deadline covers the whole wait, not each line.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    std::string line;
    bool saved = false;
    // rfind from position 0 matches only at the start of the line. The end of the output or the
    // deadline also ends the loop, with saved still false.
    while (!saved && host.next_line(line, deadline) == PipedChild::Read::line)
        saved = line.rfind("round 3: completed", 0) == 0;
    ASSERT_TRUE(saved) << "three rounds saved";
    // SIGKILL can't be caught, so the host gets no chance to commit its open group on the way out.
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    const ChildEnd end = host.stop(std::chrono::seconds(5));
    ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
    // Counted before the next host opens the store and adds records of its own.
    EXPECT_EQ(records_in(store), 0) << "none was committed";

    const HostRun next = run_host({"simulate", "--rounds", "2", "--interval", "0", "--timeout",
                                   timeout(), "--plugin", VORLAN_PLUGIN_PATH, "--history", store});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.err.find("records lost: the host before ended without committing"),
              std::string::npos)
        << next.err;
    // Exactly the two rounds of this run: the lost ones don't come back.
    EXPECT_EQ(records_in(store), 2) << "every round of a clean end is stored";
    const HostRun events = run_host({"history", "events", store});
    EXPECT_NE(events.out.find("records lost"), std::string::npos) << events.out;

    // Only stderr is searched this time, as the stored events may still name the earlier loss.
    const HostRun again = run_host({"simulate", "--rounds", "1", "--interval", "0", "--timeout",
                                    timeout(), "--plugin", VORLAN_PLUGIN_PATH, "--history", store});
    EXPECT_EQ(again.err.find("records lost"), std::string::npos)
        << "a clean end leaves nothing to name";
}

// A store with records, minutes and hours: the readers go across them and
// say what they return.
TEST(HistoryHostGroups, AThinnedStoreIsReadAcrossItsTiersAndSaysSo) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    // A whole hour, so that the hour and minute windows start on the first record and their counts
    // come out exact.
    constexpr std::int64_t kStart = 1'709'251'200'000;  // 2024-03-01T00:00Z
    {
        HistoryStore writer;
        ASSERT_TRUE(writer.open(store, HistoryStore::Mode::write).ok());
        sim::Scenario scenario(10);
        std::vector<HistoryRow> rows;
        // 1080 rows, the last saved 10 s short of the three-hour mark.
        for (int i = 0; i < 3 * 360; ++i) {  // three hours at one record every 10 s
            scenario.advance();
            HistoryRow row;
            row.saved_ms = kStart + i * 10'000;
            row.round = i + 1;
            row.record = record_of_image(scenario.render());
            rows.push_back(row);
        }
        std::size_t added = 0;
        ASSERT_TRUE(writer.add_rows(rows, added).ok());
        TierPolicy policy;
        // Ages count back from the time given to step(), three hours after kStart: rows 720 to
        // 1079 stay raw, 360 to 719 make 60 minutes of six records each, and 0 to 359 make one
        // hour.
        policy.raw_ms = 3'600'000;     // the last hour as saved,
        policy.minute_ms = 7'200'000;  // the one before in minutes, the first in one window
        StoreTiers tiers(writer, policy);
        ASSERT_TRUE(tiers.prepare().ok());
        // A fixed time instead of the clock keeps the split the same on every run. Steps repeat
        // until one makes no window; a failing step ends the loop too.
        for (ThinStep done; tiers.step(kStart + 3 * 3'600'000, done).ok() && done.windows > 0;) {
        }
    }
    const HostRun csv = run_host({"history", "export", store, "--csv"});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_NE(csv.err.find("1 one-hour windows, 60 one-minute windows and 360 records as saved"),
              std::string::npos)
        << csv.err;
    // Counts the CSV lines whose last field is the given one: the comma and the CRLF pin both its
    // ends.
    const auto ends_with = [&](const char* end) {
        std::size_t n = 0;
        for (std::size_t at = 0;
             (at = csv.out.find(std::string(end) + "\r\n", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(ends_with(",1 h"), 1u);
    EXPECT_EQ(ends_with(",1 min"), 60u);
    EXPECT_EQ(ends_with(",raw"), 360u);
    const HostRun events = run_host({"history", "events", store});
    EXPECT_NE(events.err.find("every event is kept"), std::string::npos) << events.err;
    const HostRun page = run_host({"report", store, "-o", dir.file("r.html")});
    ASSERT_EQ(page.exit_code, 0) << page.err;
}

}  // namespace
