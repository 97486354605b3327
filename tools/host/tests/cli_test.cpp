// vorlan-host as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tools/host/tests/BenchFixture.h"
#include "vorlan/signal_names.h"

namespace {

// The bench host's --timeout for runs against the simulator.
std::string timeout() { return std::to_string(kTestTimeout.count()); }

// The stream is a temporary, flushed and closed when the statement ends, so a host started
// afterwards reads the complete file. The string's own length decides how much is written, so zero
// bytes inside a record go out too.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A saved record with distinctive values: a wrong offset or byte order shows.
std::string saved_record(std::uint16_t mains_ua) {
    // Value-initialised, so every field not set below is zero. The result is the struct's raw
    // memory, 131 bytes, the size the host takes as a whole record.
    Vorlan_Data_t record{};
    record.data_id = 5156;
    record.common_alarm = 1;
    record.mains_ua = mains_ua;
    record.battery_voltage = 0x0123;
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

TEST(Decode, ReadsRegularRecordFilesOnlyAndNamesEachOneItSkips) {
    TempDir dir;
    const std::string good = saved_record(0xAB12);
    write_file(dir.file("a.rec"), good);
    write_file(dir.file("b.rec"), saved_record(0x0C34));
    // One byte less and one byte more than a record: 130 and 132 around 131. A check for "at least
    // a record" would let the second through.
    write_file(dir.file("short.rec"), good.substr(0, 130));
    write_file(dir.file("long.rec"), good + "x");
    std::filesystem::create_directory(dir.file("dir.rec"));
    ASSERT_EQ(mkfifo(dir.file("fifo.rec").c_str(), 0600), 0) << std::strerror(errno);

    // Read without a size check first, a pipe blocks and /dev/zero never ends.
    const struct Skip {
        // Looked for on stderr as one piece, path, ": skipped: " and reason, so the right reason
        // given for another file does not pass.
        std::string path;
        std::string why;
    } skips[] = {
        {dir.file("short.rec"), "130 bytes"},
        {dir.file("long.rec"), "132 bytes"},
        {dir.file("dir.rec"), "not a regular file"},
        {dir.file("fifo.rec"), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir.file("missing.rec"), std::strerror(ENOENT)},
    };
    std::vector<std::string> args{"decode", "--plugin", VORLAN_PLUGIN_PATH, dir.file("a.rec")};
    // The bad files stand between two good ones: b.rec can only be decoded if a skip does not end
    // the run.
    for (const Skip& skip : skips) args.push_back(skip.path);
    args.push_back(dir.file("b.rec"));
    const HostRun run = run_host(args);

    // Skipped files make the status 1 even though two records were decoded and printed.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    for (const Skip& skip : skips)
        EXPECT_NE(run.err.find(skip.path + ": skipped: " + skip.why), std::string::npos)
            << skip.path << " in:\n"
            << run.err;
    const auto lines = lines_of(run.out);
    // An assertion, because the loop indexes mains_ua, which has two entries, by line number. It
    // also shows that skipped files put nothing on stdout.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const double mains_ua[] = {0xAB12, 0x0C34};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Json::Value snapshot = json_of(lines[i]);
        // 0xAB12 is 43794, above 32767, so a signed 16-bit read would come out negative; with its
        // bytes swapped it would be 0x12AB, 4779. Whole numbers of this size are exact in a
        // double, so plain equality will do.
        EXPECT_EQ(snapshot[signal_name::mains_ua].asDouble(), mains_ua[i]);
        EXPECT_EQ(snapshot[signal_name::common_alarm].asString(), "告警");
        // The raw 0x0123 is 291 and is shown in tenths, 29.1. That has no exact binary form, hence
        // the float comparison.
        EXPECT_FLOAT_EQ(snapshot[signal_name::battery_voltage].asFloat(), 29.1f);
    }
}

TEST(Decode, PutsTheNameAndTheRecordsOwnTimeBeforeTheLineWhenAsked) {
    TempDir dir;
    Vorlan_Data_t record{};
    record.data_id = 5156;
    // Single-digit month, day, hour, minute and second show that the time is printed without
    // padding: 2024-3-7 9:5:2.
    record.update_time = {2024, 3, 7, 9, 5, 2};
    write_file(dir.file("a.rec"),
               std::string(reinterpret_cast<const char*>(&record), sizeof record));

    const struct Case {
        std::vector<std::string> options;
        std::vector<std::string> before;  // the fields before the snapshot
    } cases[] = {
        {{}, {}},
        {{"--names"}, {dir.file("a.rec")}},
        {{"--times"}, {"2024-3-7 9:5:2"}},
        {{"--names", "--times"}, {dir.file("a.rec"), "2024-3-7 9:5:2"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"decode", "--plugin", VORLAN_PLUGIN_PATH};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file("a.rec"));
        const HostRun run = run_host(args);
        SCOPED_TRACE(run.out);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> fields;
        std::istringstream line(run.out);
        // Splits at tabs only, so the snapshot, which comes last, stays in one piece together with
        // any newline after it.
        for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
        // Must stop the test on a mismatch: with no fields at all, end() - 1 and back() below
        // would be undefined. The extra one is the snapshot.
        ASSERT_EQ(fields.size(), c.before.size() + 1);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end() - 1), c.before);
        // The snapshot itself is the driver's: stamped with the time of loading.
        EXPECT_NE(json_of(fields.back())[signal_name::update_time].asString(), "2024-3-7 9:5:2");
    }
}

TEST(Write, ReportsWhatTheControllerAnswered) {
    // The simulator's fault switches count requests, not registers, so the number given depends on
    // how the writes are grouped. Where ok is false, any nonzero exit status passes.
    struct Case {
        const char* what;
        std::vector<std::string> sim_args;
        std::vector<std::string> writes;
        std::vector<std::string> lines;
        bool ok;
    };
    // In the first case registers 50 and 51 are neighbours and go out as one request. Four writes
    // thus make three requests, and --wrong-echo 3 hits register 60. The last case gives a value
    // in hexadecimal, printed back as decimal 16, and 65535, the largest a 16-bit register holds.
    const Case cases[] = {
        {"one and consecutive registers, the last echo wrong",
         {"--wrong-echo", "3"},
         {"40=7", "50=1", "51=2", "60=5"},
         {"register 40 = 7: confirmed", "registers 50-51 = 1,2: confirmed",
          "register 60 = 5: not confirmed"},
         false},
        {"no answer", {"--drop", "1"}, {"40=7"}, {"register 40 = 7: no answer"}, false},
        {"all confirmed",
         {},
         {"41=0x10", "42=65535"},
         {"registers 41-42 = 16,65535: confirmed"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case starts counting requests from one again; a shared one
        // would move the faults to other writes.
        Simulator sim(c.sim_args);
        std::vector<std::string> args{"write",   "--device", sim.pty(),         "--timeout",
                                      timeout(), "--plugin", VORLAN_PLUGIN_PATH};
        args.insert(args.end(), c.writes.begin(), c.writes.end());
        const HostRun run = run_host(args);
        // The whole list is compared, so an extra, missing or reordered line fails as well.
        EXPECT_EQ(lines_of(run.out), c.lines) << run.err;
        EXPECT_EQ(run.exit_code == 0, c.ok) << run.err;
    }
}

TEST(Simulate, OneRoundShowsTheSnapshotAndSavesTheRecord) {
    TempDir dir;
    const HostRun run =
        run_host({"simulate", "--rounds", "1", "--timeout", timeout(), "--sim", VORLAN_SIM_PATH,
                  "--plugin", VORLAN_PLUGIN_PATH, "--history-dir", dir.file("history")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("round 1: completed"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("== round 1 =="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(signal_name::gen_freq_query), std::string::npos) << run.out;

    std::vector<std::filesystem::path> saved;
    // If the host made no history directory, the iterator throws and the test fails here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("history")))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    // The file is the bare record with no header, the same form that decode reads.
    EXPECT_EQ(std::filesystem::file_size(saved[0]), sizeof(Vorlan_Data_t));
    EXPECT_EQ(saved[0].extension(), ".rec");
}

// Only request 5 is dropped, which falls in round 1. Round 2 then completes, yet the exit status
// stays 1: a later good round does not make up for a failed one.
TEST(Simulate, FailedRoundIsReportedAndFailsTheRun) {
    const HostRun run =
        run_host({"simulate", "--rounds", "2", "--interval", "0", "--timeout", timeout(), "--drop",
                  "5", "--sim", VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("SPModbus get error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round 1: not completed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round 2: completed"), std::string::npos) << run.err;
    // Named as the simulator numbered it.
    EXPECT_NE(run.err.find("(timeout at request 5, coils 21)"), std::string::npos) << run.err;
}

TEST(Poll, JsonGivesOneSnapshotLinePerRoundOnStdout) {
    Simulator sim({});
    const HostRun run =
        run_host({"poll", "--device", sim.pty(), "--rounds", "2", "--interval", "0", "--timeout",
                  timeout(), "--json", "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto lines = lines_of(run.out);
    // The count is exact, so any other line on stdout fails here before it is parsed as JSON.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string& line : lines) {
        const Json::Value snapshot = json_of(line);
        // Every snapshot has the full set of members, so adding or removing a signal changes this
        // number.
        EXPECT_EQ(snapshot.size(), 81u);
        EXPECT_TRUE(snapshot.isMember(signal_name::update_time));
    }
    // The plug-in's own console lines stay off stdout.
    EXPECT_NE(run.err.find("Vorlan::DeviceIoControl 801"), std::string::npos) << run.err;
}

TEST(Config, SerialSettingsAndErrorsComeFromTheFile) {
    struct Case {
        const char* what;
        std::string json;  // empty: the shipped example
        int exit_code;
        const char* err;
    };
    // Three exit statuses are told apart: 0 for a completed round, 1 for a round that failed on
    // the line, and 2 for a configuration that was refused. The refusals must name the setting or
    // say that the file is not JSON.
    const Case cases[] = {
        {"the example, its device overridden", "", 0, "round 1: completed"},
        {"another slave gets no answer",
         R"({"serialSetting": {"slave": 2, "responseTimeoutMs": 150}})", 1,
         "round 1 did not complete"},
        {"a bad parity is named", R"({"serialSetting": {"parity": "X"}})", 2,
         "serialSetting.parity"},
        {"not JSON", "{", 2, "not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string config = VORLAN_HOST_EXAMPLE_CONFIG;
        if (!c.json.empty()) {
            config = dir.file("config.json");
            write_file(config, c.json);
        }
        Simulator sim({});
        // No --timeout is given, unlike in the other runs against a simulator, so the wait comes
        // from the file: 150 ms in the slave 2 case. --device must still win over the file, since
        // the pty's name is known only at run time.
        const HostRun run = run_host({"poll", "--config", config, "--device", sim.pty(), "--rounds",
                                      "1", "--plugin", VORLAN_PLUGIN_PATH});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

}  // namespace
