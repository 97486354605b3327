/*
 * Puts the history store through kills, full disks, read-only mounts and refused permissions, and
 * checks both what is reported and what is left on disk. The saves under test run in a separate
 * writer program, since it must be able to die, run as another user or work inside a private
 * mount. It prints one line per result, parse turns a line into a Said, and the store file is then
 * probed directly to see that rows 1 to N are complete. Fixtures skip their tests where the
 * machine does not allow the setup.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildLines.h"
#include "tests/support/Namespaced.h"
#include "tests/support/SqliteProbe.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/RecFiles.h"
#include "tools/history/StoreOutcome.h"
#include "tools/history/tests/TestRecords.h"

namespace {

const std::string kWriter = VORLAN_HISTORY_WRITER;

// What the writer child said about one save or export.
struct Said {
    enum { stored, written, failed, other } what = other;
    std::int64_t number = 0;  // the round stored, files written, or the outcome's number
    std::string message;
};

// Splits a line at its first two spaces. "stored 12" gives stored and 12; "failed 3 h.db: text"
// gives failed, 3 and "h.db: text". A line without a space stays other with number 0, so a check
// on what fails instead of a wrong number being used.
Said parse(const std::string& line) {
    Said said;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    if (space == std::string::npos) return said;
    const std::string rest = line.substr(space + 1);
    if (word == "stored") said.what = Said::stored;
    if (word == "written") said.what = Said::written;
    if (word == "failed") said.what = Said::failed;
    said.number = std::atoll(rest.c_str());
    if (said.what == Said::failed) said.message = rest.substr(rest.find(' ') + 1);
    return said;
}

int outcome_number(StoreOutcome outcome) { return static_cast<int>(outcome); }

// Rows 1..N exactly, each the record of its round, saved at its time: a store
// that lost or reordered a committed record, or kept part of one, fails.
void expect_rounds_one_to(const ProbedStore& probed, std::int64_t last) {
    ASSERT_EQ(probed.error, "");
    EXPECT_EQ(probed.integrity, "ok");
    ASSERT_EQ(probed.rows.size(), static_cast<std::size_t>(last));
    for (const ProbedRow& row : probed.rows) {
        // The row's place in the vector gives the expected round: the third row, index 2, must
        // have id and round 3. A gap or a swap therefore fails at the first row it touches.
        const std::int64_t expected = &row - probed.rows.data() + 1;
        ASSERT_EQ(row.id, expected);
        ASSERT_EQ(row.round, expected);
        ASSERT_EQ(row.saved_ms, test_saved_ms(expected));
        ASSERT_EQ(row.record.size(), 131u) << "row " << row.id;
        const Vorlan_Data_t record = test_record(expected);
        ASSERT_EQ(std::memcmp(row.record.data(), &record, sizeof record), 0) << "row " << row.id;
    }
}

TEST(StoreFaults, KilledAtAnyMomentTheStoreHoldsEveryReportedRecordWhole) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    // A fixed seed: the same kills on every run, at moments spread over a save.
    std::mt19937 random(20240307);
    std::uniform_int_distribution<int> saves_before_kill(1, 60);
    std::uniform_int_distribution<int> then_micros(0, 3000);
    std::int64_t next = 1;
    for (int kill = 1; kill <= 15; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        ChildLines writer;
        std::string error;
        ASSERT_TRUE(writer.start({kWriter, "write", path, std::to_string(next)}, error)) << error;
        // Rounds before next are in the store already, so next - 1 is the right floor even before
        // the child has spoken.
        std::int64_t reported = next - 1;
        const int wanted = saves_before_kill(random);
        const auto deadline = child_deadline();
        for (int seen = 0; seen < wanted; ++seen) {
            const auto line = writer.next_line(deadline);
            ASSERT_TRUE(line) << "the writer stopped after round " << reported;
            const Said said = parse(*line);
            ASSERT_EQ(said.what, Said::stored) << *line;
            reported = said.number;
        }
        // The wait of 0 to 3 ms after the last line read lets the kill land inside a later save
        // and not just after a report.
        std::this_thread::sleep_for(std::chrono::microseconds(then_micros(random)));
        writer.kill_now();
        // What it said before it died counts too.
        while (const auto line = writer.next_line(child_deadline())) reported = parse(*line).number;

        const ProbedStore probed = probe_store(path);
        const auto rows = static_cast<std::int64_t>(probed.rows.size());
        // Every save that returned is stored; at most the one under way besides.
        EXPECT_GE(rows, reported);
        // A save may be committed and its line never printed. If 12 was the last report, 12 or 13
        // rows are right; 11 would be a lost record.
        EXPECT_LE(rows, reported + 1);
        expect_rounds_one_to(probed, rows);
        // Each pass builds on the store the last one left, so after a failure the later kills
        // would only repeat it.
        if (HasFailure()) return;
        // Counts from the rows, not from the reports: a committed but unreported round would
        // otherwise be saved a second time.
        next = rows + 1;
    }
}

// Runs scripts in a user and mount namespace of their own (Namespaced.h).
class Namespaced : public ::testing::Test {
protected:
    void SetUp() override {
        if (!unshare_allowed())
            GTEST_SKIP() << "unshare -rm is not allowed here, so no private tmpfs can be mounted "
                            "for the full-disk and read-only cases";
    }

    int run(const std::string& script, const std::vector<std::string>& args,
            std::vector<std::string>& lines) {
        // The exit status is handed on, so the caller can tell a refused mount from a real result;
        // -1 is recorded as a failure here.
        const int status = run_unshared(script, args, lines);
        if (status == -1) ADD_FAILURE() << "the script did not end by itself";
        return status;
    }
};

// The filler holds back 64 KiB, so deleting it gives the next save room on the same disk. The
// writer's lines are also kept outside the tmpfs, where they can be written while it is full, and
// counting them gives the round to try again. The copy takes h.db* because committed records may
// still be only in the log.
TEST_F(Namespaced, AFullDiskFailsTheSaveByNameAndKeepsNoPartOfIt) {
    // Writes until the disk is full, frees some room and saves the next round,
    // then keeps a copy of the store (database and log) outside the tmpfs.
    const std::string script = R"sh(
mount -t tmpfs -o size="$4" tmpfs "$1" || exit 90
head -c 65536 /dev/zero > "$1/filler"
"$2" write "$1/h.db" 1 | tee "$3/writer.out"
rm "$1/filler"
"$2" save-once "$1/h.db" $(($(grep -c '^stored ' "$3/writer.out") + 1))
cp "$1"/h.db* "$3"/
)sh";
    const struct {
        const char* when;
        const char* size;
    } cases[] = {
        {"while the log grows, before any checkpoint", "192k"},
        {"once checkpoints have moved records into the database", "6m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        TempDir dir;
        const std::string mount = dir.file("small");
        const std::string kept = dir.file("kept");
        ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(kept.c_str(), 0755), 0);
        std::vector<std::string> lines;
        if (run(script, {mount, kWriter, kept, c.size}, lines) == kMountRefused)
            GTEST_SKIP() << "mounting a tmpfs was refused";

        std::int64_t stored = 0;
        std::size_t i = 0;
        for (; i < lines.size() && parse(lines[i]).what == Said::stored; ++i) {
            ASSERT_EQ(parse(lines[i]).number, stored + 1) << lines[i];
            stored = parse(lines[i]).number;
        }
        ASSERT_GT(stored, 0) << "the disk was full before the first record";
        ASSERT_EQ(lines.size(), i + 2) << "expected the failure and one save after it";
        const Said full = parse(lines[i]);
        ASSERT_EQ(full.what, Said::failed) << lines[i];
        EXPECT_EQ(full.number, outcome_number(StoreOutcome::no_space)) << lines[i];
        // rfind from position 0 matches only at the start, so this is a test for a prefix.
        EXPECT_EQ(full.message.rfind(mount + "/h.db: no space left on the device", 0), 0u)
            << lines[i];
        EXPECT_NE(full.message.find("round " + std::to_string(stored + 1)), std::string::npos)
            << lines[i];
        // With room again the store goes on, and the failed round was never half there.
        EXPECT_EQ(lines[i + 1], "stored " + std::to_string(stored + 1));
        // If 30 rounds were stored, the failure names 31 and the later save is 31 again; 31
        // complete rows show that the failed try left no row.
        expect_rounds_one_to(probe_store(kept + "/h.db"), stored + 1);
    }
}

TEST_F(Namespaced, AReadOnlyFileSystemIsNamedAndItsStoreCanStillBeRead) {
    TempDir dir;
    const std::string mount = dir.file("medium");
    const std::string out = dir.file("out");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    const std::string script = R"sh(
mount -t tmpfs -o size=1m tmpfs "$1" || exit 90
"$2" save-once "$1/h.db" 1
mount -o remount,ro "$1" || exit 91
"$2" save-once "$1/h.db" 2
"$2" save-once "$1/new.db" 1
"$2" export "$1/h.db" "$3"
echo "left $(ls "$1")"
)sh";
    std::vector<std::string> lines;
    const int status = run(script, {mount, kWriter, out}, lines);
    if (status == kMountRefused) GTEST_SKIP() << "mounting a tmpfs was refused";
    ASSERT_EQ(status, 0);
    // One line for each writer call and one for the listing. A log or new.db left on the mount
    // would add a line and fail here too.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "stored 1");
    for (const auto& [line, file] :
         {std::pair{lines[1], mount + "/h.db"}, std::pair{lines[2], mount + "/new.db"}}) {
        const Said said = parse(line);
        EXPECT_EQ(said.what, Said::failed) << line;
        EXPECT_EQ(said.number, outcome_number(StoreOutcome::read_only)) << line;
        EXPECT_EQ(said.message.rfind(file + ": read-only", 0), 0u) << line;
    }
    // The export reads the store on the read-only mount and writes to a directory outside it.
    EXPECT_EQ(lines[3], "written 1");
    EXPECT_EQ(lines[4], "left h.db");
}

// Runs the writer as a user that the files' permissions bind (root is bound
// by none), or says why that cannot be done here.
class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        // Under root the command line is prefixed with setpriv, which changes to user 65534 and
        // then runs the writer. For an ordinary user the prefix stays empty and the file modes
        // bind as they are.
        if (::geteuid() == 0)
            prefix_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       "--"};
        std::vector<std::string> argv = prefix_;
        argv.insert(argv.end(), {kWriter, "ready"});
        std::vector<std::string> lines;
        ChildLines probe;
        std::string error;
        // finish is called only if the child started; a start, a clean exit and the exact line
        // together show that the user can run the program.
        if (!probe.start(argv, error) || probe.finish(lines, child_deadline()) != 0 ||
            lines != std::vector<std::string>{"ready"})
            GTEST_SKIP() << "the writer cannot be run as user 65534 here (setpriv, or the build "
                            "directory is not open to other users)";
    }

    Said save_once(const std::string& path, std::int64_t round) {
        std::vector<std::string> argv = prefix_;
        argv.insert(argv.end(), {kWriter, "save-once", path, std::to_string(round)});
        ChildLines writer;
        std::string error;
        std::vector<std::string> lines;
        EXPECT_TRUE(writer.start(argv, error)) << error;
        writer.finish(lines, child_deadline());
        EXPECT_EQ(lines.size(), 1u);
        // With no line the default Said is other, so the caller's check fails instead of an empty
        // vector being indexed.
        return lines.empty() ? Said{} : parse(lines[0]);
    }

    std::vector<std::string> prefix_;
};

TEST_F(OtherUser, FilesAndDirectoriesItMayNotWriteAreNamed) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Runs the writer without the prefix, so under root the store belongs to root and not to the
    // user being refused.
    auto store_with_one_round = [](const std::string& path) {
        std::vector<std::string> lines;
        ChildLines writer;
        std::string error;
        writer.start({kWriter, "save-once", path, "1"}, error);
        writer.finish(lines, child_deadline());
        ASSERT_EQ(lines, std::vector<std::string>{"stored 1"});
    };
    const struct {
        const char* name;
        mode_t file_mode;  // 0: no store yet
        mode_t dir_mode;
    } cases[] = {
        {"a store it may not write", 0444, 0755},
        {"a store it may not read", 0000, 0755},
        {"a directory it may not write, no store yet", 0, 0555},
        {"a store it may write in a directory it may not", 0666, 0555},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir.file("case" + std::to_string(++n));
        const std::string path = sub + "/h.db";
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        if (c.file_mode != 0) {
            store_with_one_round(path);
            ASSERT_EQ(::chmod(path.c_str(), c.file_mode), 0);
        }
        // Set last, since the store above must still be created in the directory. SQLite keeps its
        // log files beside the database, so where the directory is closed a save is refused even
        // with a file of mode 0666.
        ASSERT_EQ(::chmod(sub.c_str(), c.dir_mode), 0);

        const Said said = save_once(path, 2);
        EXPECT_EQ(said.what, Said::failed) << said.message;
        EXPECT_EQ(said.number, outcome_number(StoreOutcome::permission)) << said.message;
        EXPECT_EQ(said.message.rfind(path + ": permission denied", 0), 0u) << said.message;

        // Access is given back before the store is probed and the directory removed.
        ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
        if (c.file_mode != 0) {
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            expect_rounds_one_to(probe_store(path), 1);
        }
    }
}

TEST_F(Namespaced, AnExportOntoAFullDiskStopsByNameAndLeavesWholeFilesOnly) {
    TempDir dir;
    const std::string store_path = dir.file("h.db");
    {
        HistoryStore store;
        ASSERT_TRUE(store.open(store_path, HistoryStore::Mode::write).ok());
        for (std::int64_t round = 1; round <= 100; ++round) {
            const Vorlan_Data_t record = test_record(round);
            ASSERT_TRUE(store
                            .save(test_saved_ms(round), round,
                                  reinterpret_cast<const unsigned char*>(&record), sizeof record)
                            .ok());
        }
    }
    const std::string mount = dir.file("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    // Each file takes a page of the tmpfs: a few dozen fit.
    const std::string script = R"sh(
mount -t tmpfs -o size=128k tmpfs "$1" || exit 90
"$2" export "$3" "$1/rec"
for f in "$1"/rec/*; do echo "file $(basename "$f") $(stat -c %s "$f")"; done
)sh";
    std::vector<std::string> lines;
    if (run(script, {mount, kWriter, store_path}, lines) == kMountRefused)
        GTEST_SKIP() << "mounting a tmpfs was refused";
    ASSERT_GE(lines.size(), 2u);
    const Said written = parse(lines[0]);
    ASSERT_EQ(written.what, Said::written) << lines[0];
    ASSERT_GT(written.number, 0);
    ASSERT_LT(written.number, 100) << "the disk never filled";
    const Said full = parse(lines[1]);
    ASSERT_EQ(full.what, Said::failed) << lines[1];
    EXPECT_EQ(full.number, outcome_number(StoreOutcome::no_space)) << lines[1];
    EXPECT_EQ(full.message.rfind(mount + "/rec/", 0), 0u) << lines[1];
    EXPECT_NE(full.message.find(".rec: no space left on the device"), std::string::npos)
        << lines[1];

    // The files of the first rounds, each whole, and no part file.
    std::vector<std::string> expected;
    // Files are exported oldest first, so N written files must be those of rounds 1 to N. The
    // shell lists them sorted by name, which for these names is the order of time; a part file
    // would appear as an extra line.
    for (std::int64_t round = 1; round <= written.number; ++round)
        expected.push_back("file " + rec_file_name(test_saved_ms(round), round) + " 131");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

}  // namespace
