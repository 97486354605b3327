// vorlan-host as a user runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tools/common/PipedChild.h"
#include "tools/host/tests/BenchFixture.h"
#include "vorlan/signal_names.h"

namespace {

// The bench host's --timeout for runs against the simulator.
std::string timeout() { return std::to_string(kTestTimeout.count()); }

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a host started on the next line reads all of it. Binary mode keeps record bytes as they
// are.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A saved record with distinctive values: a wrong offset or byte order shows.
std::string saved_record(std::uint16_t mains_ua) {
    // Value-initialised, so the fields not set below are zero and the bytes written to disk are
    // the same in each run.
    Vorlan_Data_t record{};
    record.data_id = 5156;
    record.common_alarm = 1;
    record.mains_ua = mains_ua;
    // 0x0123 is 291, which the decode test expects back as 29.1, in tenths. With its two bytes
    // swapped it would be 0x2301, or 8961, and show as 896.1.
    record.battery_voltage = 0x0123;
    // The length is passed along with the pointer because the record holds zero bytes; taken as a
    // C string it would end at the first of them.
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// Mixes two good records with six paths that cannot be decoded, then checks both streams: a reason
// for each skipped path on stderr, and on stdout one JSON line for each good record, in argument
// order. The second good record comes last, so a host that stopped at the first bad path would
// print one line too few.
TEST(Decode, ReadsRegularRecordFilesOnlyAndNamesEachOneItSkips) {
    TempDir dir;
    const std::string good = saved_record(0xAB12);
    write_file(dir.file("a.rec"), good);
    write_file(dir.file("b.rec"), saved_record(0x0C34));
    // One byte short and, on the next line, one byte long: the messages expected below are 130 and
    // 132 bytes, so a whole record is 131. Both sides of the size check are tried, since a test
    // for too short alone would let the longer file through.
    write_file(dir.file("short.rec"), good.substr(0, 130));
    write_file(dir.file("long.rec"), good + "x");
    std::filesystem::create_directory(dir.file("dir.rec"));
    // A FIFO without a writer blocks whoever opens it for reading in the usual way, so a host that
    // opened before looking at the file type would hang here.
    ASSERT_EQ(mkfifo(dir.file("fifo.rec").c_str(), 0600), 0) << std::strerror(errno);

    // Read without a size check first, a pipe blocks and /dev/zero never ends.
    const struct Skip {
        // The path as given on the command line; the host is expected to repeat it unchanged
        // before ": skipped: ".
        std::string path;
        // Matched as the start of the reason, so more text may follow it. For the missing file it
        // is the system's own wording for ENOENT, taken from strerror instead of being spelt out.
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
    for (const Skip& skip : skips) args.push_back(skip.path);
    args.push_back(dir.file("b.rec"));
    const HostRun run = run_host(args);

    // Skipped files make the run fail with status 1 even though both good records are still
    // printed.
    EXPECT_EQ(run.exit_code, 1) << run.err;
    for (const Skip& skip : skips)
        EXPECT_NE(run.err.find(skip.path + ": skipped: " + skip.why), std::string::npos)
            << skip.path << " in:\n"
            << run.err;
    const auto lines = lines_of(run.out);
    // Fatal, because the loop below indexes mains_ua by line number: a third line would read past
    // the end of the array.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const double mains_ua[] = {0xAB12, 0x0C34};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Json::Value snapshot = json_of(lines[i]);
        // 0xAB12 is 43794 and has its top bit set, so a reading as a signed 16-bit number would
        // come out negative. 0x0C34 is 3124. Both are exact in a double, so plain equality is
        // enough.
        EXPECT_EQ(snapshot[signal_name::mains_ua].asDouble(), mains_ua[i]);
        EXPECT_EQ(snapshot[signal_name::common_alarm].asString(), "告警");
        EXPECT_FLOAT_EQ(snapshot[signal_name::battery_voltage].asFloat(), 29.1f);
    }
}

// Runs one record through the four combinations of --names and --times and splits the output at
// tabs. The expected fields stand in the order name, time, snapshot, and an option not given
// leaves no empty field behind.
TEST(Decode, PutsTheNameAndTheRecordsOwnTimeBeforeTheLineWhenAsked) {
    TempDir dir;
    Vorlan_Data_t record{};
    record.data_id = 5156;
    // Single-digit month, day, hour, minute and second show that the time is printed without
    // padding: 2024-3-7 9:5:2, not 2024-03-07 09:05:02.
    record.update_time = {2024, 3, 7, 9, 5, 2};
    write_file(dir.file("a.rec"),
               std::string(reinterpret_cast<const char*>(&record), sizeof record));

    const struct Case {
        std::vector<std::string> options;
        // Empty when neither option is given; the output is then the snapshot alone and splits
        // into one field.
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
        // Splits at tabs and not at line ends, so the last field keeps its newline, which the JSON
        // reader takes as white space. A tab inside a JSON string is written as an escape and
        // cannot split the snapshot.
        for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
        // Fatal, because the next check steps back from fields.end(), which is undefined on an
        // empty vector, the result of a host that printed nothing.
        ASSERT_EQ(fields.size(), c.before.size() + 1);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end() - 1), c.before);
        // The snapshot itself is the driver's: stamped with the time of loading.
        EXPECT_NE(json_of(fields.back())[signal_name::update_time].asString(), "2024-3-7 9:5:2");
    }
}

// The number of the simulator's request `n` of the writes: the write
// command polls one round first.
std::string write_request(int n) { return std::to_string(kPollSteps + n); }

// Each case starts its own simulator, spoils at most one numbered request, and compares the whole
// of stdout with the expected lines. Request numbers begin again with each simulator, which is
// what lets write_request(1) mean the first write in every case.
TEST(Write, ReportsWhatTheControllerAnswered) {
    struct Case {
        const char* what;
        // Faults are placed by request number, counted over the polled round and the writes
        // together. They must therefore be counted in write requests and not in REGISTER=VALUE
        // arguments, because several arguments can share a request.
        std::vector<std::string> sim_args;
        std::vector<std::string> writes;
        std::vector<std::string> lines;
        bool ok;
    };
    // Neighbouring registers are joined into one request: 40=7 50=1 51=2 60=5 makes three, for 40,
    // for 50-51 and for 60, so write_request(3) spoils the last. A wrong echo shows as a wrong
    // value for a single register, 6 for 5, and as a wrong count for a run, 2 for 3. The last case
    // adds hexadecimal input, 0x10 for 16, and 65535, the largest value a 16-bit register holds.
    const Case cases[] = {
        {"one and consecutive registers, the last echo wrong",
         {"--wrong-echo", write_request(3)},
         {"40=7", "50=1", "51=2", "60=5"},
         {"register 40 = 7: confirmed", "registers 50-51 = 1,2: confirmed",
          "register 60 = 5: not confirmed: 6 echoed"},
         false},
        {"a run whose answer echoes one register fewer",
         {"--wrong-echo", write_request(1)},
         {"50=1", "51=2", "52=3"},
         {"registers 50-52 = 1,2,3: not confirmed: 2 registers echoed"},
         false},
        {"an exception answer names its code",
         {"--exception", write_request(1), "--exception-code", "2"},
         {"40=7"},
         {"register 40 = 7: exception 2: Illegal data address"},
         false},
        {"no answer",
         {"--drop", write_request(1)},
         {"40=7"},
         {"register 40 = 7: no answer"},
         false},
        {"a bad CRC",
         {"--bad-crc", write_request(1)},
         {"40=7"},
         {"register 40 = 7: bad answer: bad CRC"},
         false},
        {"all confirmed",
         {},
         {"41=0x10", "42=65535"},
         {"registers 41-42 = 16,65535: confirmed"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Simulator sim(c.sim_args);
        std::vector<std::string> args{"write",   "--device", sim.pty(),         "--timeout",
                                      timeout(), "--plugin", VORLAN_PLUGIN_PATH};
        args.insert(args.end(), c.writes.begin(), c.writes.end());
        const HostRun run = run_host(args);
        EXPECT_EQ(lines_of(run.out), c.lines) << run.err;
        // Compares success with success and not with a certain status, so the failing cases may
        // differ in the code they return. One write that is not confirmed is enough to fail the
        // run, even when the others were, as in the first case.
        EXPECT_EQ(run.exit_code == 0, c.ok) << run.err;
    }
}

// Follows one round to its three outputs: progress on stderr, the table on stdout, and a saved
// record file. The history directory is not created here, so the host has to make it.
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
    // The iterator throws if the directory does not exist, which fails the test as well, so a host
    // that saved nothing at all does not slip through.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("history")))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    // The saved file has the exact size and the extension of the files the decode test feeds in,
    // which ties what is saved to what decode accepts.
    EXPECT_EQ(std::filesystem::file_size(saved[0]), sizeof(Vorlan_Data_t));
    EXPECT_EQ(saved[0].extension(), ".rec");
}

// With --retries 0 the one dropped request is not asked again and breaks round 1. Round 2 then
// completes, which shows both that the host carries on after a broken round and that a later good
// round does not turn the exit status back to 0.
TEST(Simulate, FailedRoundIsReportedAndFailsTheRun) {
    const HostRun run = run_host({"simulate", "--rounds", "2", "--interval", "0", "--timeout",
                                  timeout(), "--retries", "0", "--drop", "5", "--sim",
                                  VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("SPModbus get error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round 1: not completed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round 2: completed"), std::string::npos) << run.err;
    // Named as the simulator numbered it.
    EXPECT_NE(run.err.find("(timeout at request 5, coils 21)"), std::string::npos) << run.err;
}

// The host knows none of the simulator's options; its help asks the
// simulator for them, and without one still shows its own.
TEST(Simulate, HelpShowsTheSimulatorsOwnOptions) {
    const HostRun run = run_host({"simulate", "--sim", VORLAN_SIM_PATH, "--help"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const char* option :
         {"--rounds", "--step-seconds", "--drop", "--fault-log", "--dead-after"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option << "\n" << run.out;
    // Both names were looked for above, so the comparison is of real positions. A missing
    // --timeout would give npos, the largest value, and fail here too.
    EXPECT_LT(run.out.find("--timeout"), run.out.find("--fault-log")) << "the host's own first";

    // A simulator that cannot be started must not make help fail: the status stays 0, the host's
    // own options are shown, and the text says which command would list the rest.
    const HostRun none = run_host({"simulate", "--sim", "/nonexistent/vorlan-sim", "--help"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_NE(none.out.find("--timeout"), std::string::npos) << none.out;
    EXPECT_NE(none.out.find("/nonexistent/vorlan-sim --help shows them"), std::string::npos)
        << none.out;
}

// A round is 22 requests, so round 1 uses 1 to 22 and request 25 falls on the third of round 2.
// The broken round sits between two good ones: rounds 1 and 3 must give the compact line, round 2
// its own message, and stdout the table of round 3 without that of round 1.
TEST(Simulate, CompactGivesALineARoundAndTheLastRoundsTable) {
    // Request 25 is the third of round 2, which breaks there (not asked again).
    const HostRun run = run_host({"simulate", "--rounds", "3", "--interval", "0", "--timeout",
                                  timeout(), "--retries", "0", "--compact", "--drop", "25", "--sim",
                                  VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out.find("== round 1 =="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("== round 3 =="), std::string::npos) << run.out;

    // Describes a completed round's whole line, with the time and the battery voltage to one
    // decimal. It ends in one of two ways: a list that starts with fault or warning, or the words
    // for none. The readings themselves are left open, since the test is about the form of the
    // line.
    const std::regex compact(
        R"(^round (\d+): \d+\.\d ms, 0 errors \| 控制器运行状态 \S+ \| 市电 \d+/\d+/\d+ V \| 发电 \d+/\d+/\d+ V \| 电池电压 \d+\.\d V( \| (fault|warning): .+| \| no faults or warnings)$)");
    std::vector<std::string> rounds;
    for (const std::string& line : lines_of(run.err)) {
        std::smatch m;
        // regex_match needs the whole line to fit, so text added at either end drops the round
        // from the list. The captured number is kept as text and compared as text below.
        if (std::regex_match(line, m, compact)) rounds.push_back(m[1]);
    }
    EXPECT_EQ(rounds, (std::vector<std::string>{"1", "3"})) << run.err;
    EXPECT_NE(run.err.find("round 2: not completed in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(timeout at request 25, coils 17)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Vorlan::DeviceIoControl"), std::string::npos)
        << "the plug-in's lines are left out";
    EXPECT_NE(run.err.find("rounds: 2 completed, 1 broken"), std::string::npos) << run.err;
}

// SIGUSR1 asks a running host for the statistics table; it goes on polling.
TEST(Simulate, Sigusr1ShowsTheTableAndTheRunGoesOn) {
    // Started directly and not through run_host, because the test has to send a signal and read
    // stderr while the host is still running. No --rounds is given, so the run has no end of its
    // own.
    PipedChild host;
    std::string error;
    ASSERT_TRUE(host.start({VORLAN_HOST_PATH, "simulate", "--interval", "0", "--timeout", timeout(),
                            "--sim", VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH},
                           STDERR_FILENO,
                           {ChildStream::file(STDIN_FILENO, "/dev/null"),
                            ChildStream::file(STDOUT_FILENO, "/dev/null")},
                           false, error))
        << error;
    // One deadline for all the reads together, so a host that stays alive but goes quiet fails the
    // test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // Lines until one that starts with `prefix`; false if none comes.
    const auto read_to = [&](const std::string& prefix, std::string& line) {
        // Lines that do not match are consumed and gone. Successive calls therefore also check
        // order: each prefix must turn up after the line the call before it stopped at.
        while (host.next_line(line, deadline) == PipedChild::Read::line)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    };
    std::string line;
    // Waiting for a completed round comes first for a reason: until a program handles SIGUSR1, the
    // signal's default action ends it, so a signal sent right after start could kill the host.
    ASSERT_TRUE(read_to("round 2: completed", line));
    ASSERT_EQ(kill(host.pid(), SIGUSR1), 0);
    ASSERT_TRUE(read_to("request ", line)) << "the table's heading";
    ASSERT_TRUE(read_to("coils 0-7 ", line));
    ASSERT_TRUE(read_to("rounds: ", line));
    // In "rounds: 2 completed, 0 broken", " completed, " begins at 9 and its last space is 11
    // further on, at 20, where " 0 broken" has to begin. If both texts were missing, npos and npos
    // + 11 would still differ and the check would fail.
    EXPECT_EQ(line.find(" 0 broken"), line.find(" completed, ") + 11) << line;
    // Still polling.
    ASSERT_TRUE(read_to("round ", line));
    EXPECT_NE(line.find(": completed"), std::string::npos) << line;
    const ChildEnd end = host.stop(std::chrono::seconds(5));
    EXPECT_FALSE(end.killed);
    // WIFEXITED is true when the process ended by exiting and false when a signal ended it, so
    // this asks for an orderly end.
    EXPECT_TRUE(WIFEXITED(end.status)) << end.status;
}

// With --json, stdout must hold nothing but one object a line, so that another program can read
// it; the count of two lines would be wrong if a console line slipped in.
TEST(Poll, JsonGivesOneSnapshotLinePerRoundOnStdout) {
    Simulator sim({});
    const HostRun run =
        run_host({"poll", "--device", sim.pty(), "--rounds", "2", "--interval", "0", "--timeout",
                  timeout(), "--json", "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const std::string& line : lines) {
        const Json::Value snapshot = json_of(line);
        // Pins the number of members in a snapshot. Adding or removing a signal changes it, and
        // this number must then change too.
        EXPECT_EQ(snapshot.size(), 81u);
        EXPECT_TRUE(snapshot.isMember(signal_name::update_time));
    }
    // The plug-in's own console lines stay off stdout.
    EXPECT_NE(run.err.find("Vorlan::DeviceIoControl 801"), std::string::npos) << run.err;
}

// Separates a bad file from a bad line: a file that is not JSON or holds a wrong setting ends with
// status 2 and says what is wrong, while a valid file whose slave does not answer ends with 1
// after a failed round.
TEST(Config, SerialSettingsAndErrorsComeFromTheFile) {
    struct Case {
        const char* what;
        std::string json;  // empty: the shipped example
        int exit_code;
        const char* err;
    };
    // The second case relies on the file being used: the simulator is started with its defaults
    // and does not answer slave 2, so a host that ignored the file would complete the round. Its
    // 150 ms timeout keeps the wait short. No --timeout is passed in this test, as that would hide
    // the file's value.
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
        const HostRun run = run_host({"poll", "--config", config, "--device", sim.pty(), "--rounds",
                                      "1", "--plugin", VORLAN_PLUGIN_PATH});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

// `poll --config FILE` alone starts a whole site: the line from
// serialSetting, every other option from benchHost.
TEST(Config, TheFileAloneStartsTheSiteAndNamesWhatItDoesNotKnow) {
    TempDir dir;
    Simulator sim({});
    const std::string config = dir.file("site.json");
    const std::string history = dir.file("site.db");
    // The raw string is broken open to splice in the values known only at run time. timeout() goes
    // in without quotes because it is a number in JSON. Port 0 lets the system pick a free port,
    // so the console cannot clash with another program.
    write_file(config, R"({"serialSetting": {"device": ")" + sim.pty() + R"("},
        "benchHost": {"rounds": 2, "interval": 0, "timeout": )" +
                           timeout() + R"(,
          "json": true, "plugin": ")" +
                           VORLAN_PLUGIN_PATH + R"(", "history": ")" + history +
                           R"(", "http": "127.0.0.1:0", "allow-write": true, "rouds": 3}})");
    const HostRun run = run_host({"poll", "--config", config});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Two lines prove two settings at once: rounds was read as 2, and json turned the table into
    // one line a round. The misspelt member with its 3 changes nothing but the warning.
    EXPECT_EQ(lines_of(run.out).size(), 2u) << "--json, two rounds:\n" << run.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(history)) << run.err;
    EXPECT_NE(run.err.find("unknown member benchHost.rouds (ignored)"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("writes to the controller are on: --allow-write"), std::string::npos)
        << run.err;
}

}  // namespace

namespace {

// `simulate` starts the simulator at the line the configuration gives, so a
// slave address other than 1 answers and the speed is the one paced.
TEST(Simulate, TheSimulatorKeepsTheLineTheConfigurationGives) {
    // The file differs from the plain line in speed, parity and slave. The message on stderr shows
    // the settings in use, and the completed second round shows that both ends agree on them: a
    // simulator left at its default address would not answer slave 7.
    TempDir dir;
    const std::string config = dir.file("config.json");
    write_file(config, R"({"serialSetting": {"baud": 115200, "parity": "E", "slave": 7}})");
    const HostRun run =
        run_host({"simulate", "--config", config, "--rounds", "2", "--interval", "0", "--timeout",
                  timeout(), "--sim", VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find(" at 115200 8E1, slave 7"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("round 2: completed"), std::string::npos) << run.err;
}

// The same form of output as under simulate, here with two good rounds and a simulator the test
// starts itself. The middle of the line is left open in the pattern because the simulate test
// already covers it.
TEST(Poll, CompactGivesALineARoundAndTheLastRoundsTable) {
    Simulator sim({});
    const HostRun run =
        run_host({"poll", "--device", sim.pty(), "--rounds", "2", "--interval", "0", "--timeout",
                  timeout(), "--compact", "--plugin", VORLAN_PLUGIN_PATH});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("== round 1 =="), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("== round 2 =="), std::string::npos) << run.out;
    const std::regex compact(
        R"(^round (\d+): \d+\.\d ms, 0 errors \| .* \| 电池电压 \d+\.\d V( \| (fault|warning): .+| \| no faults or warnings)$)");
    std::vector<std::string> rounds;
    for (const std::string& line : lines_of(run.err)) {
        std::smatch m;
        if (std::regex_match(line, m, compact)) rounds.push_back(m[1]);
    }
    EXPECT_EQ(rounds, (std::vector<std::string>{"1", "2"})) << run.err;
    EXPECT_EQ(run.err.find("Vorlan::DeviceIoControl"), std::string::npos) << run.err;
}

// Nothing at all comes back from a wrong slave address: said once, with what
// to check; a fault that loses one answer is not that.
TEST(Poll, ALineThatNeverAnswersIsToldWithWhatToCheck) {
    // Both cases end with status 1, so only the hint tells them apart. In the first, four rounds
    // go unanswered, which gives the host several chances to repeat itself; in the second, request
    // 2 is lost and the other rounds are answered.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool told;
    } cases[] = {
        {"another slave", {"--slave", "2", "--rounds", "4"}, true},
        {"one lost answer", {"--rounds", "4"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Simulator sim({"--drop", "2"});
        // Not asked again, the one lost answer breaks its round.
        std::vector<std::string> args{
            "poll",    "--device", sim.pty(),          "--interval", "0", "--timeout",
            timeout(), "--plugin", VORLAN_PLUGIN_PATH, "--retries",  "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(args);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        const std::string hint = "vorlan-host: no answer from slave 2 on " + sim.pty() +
                                 " at 9600 8N1: check the slave address, the speed and framing, "
                                 "and the wiring (A/B swapped?)";
        // Searched for by its opening words and not by the full hint, so that in the second case a
        // hint with another slave or device would be noticed too.
        const std::size_t at = run.err.find("no answer from slave");
        EXPECT_EQ(at != std::string::npos, c.told) << run.err;
        if (c.told) {
            EXPECT_NE(run.err.find(hint), std::string::npos) << run.err;
            // Starts one character past the first match, so it finds a second hint if there is
            // one.
            EXPECT_EQ(run.err.find("no answer from slave", at + 1), std::string::npos)
                << "said once: " << run.err;
        }
    }
}

// A second master on a line that one already polls is refused at start,
// with the pid of the one that has it; so is a second host on one store.
TEST(Poll, ASecondUserOfTheDeviceOrTheStoreIsRefused) {
    TempDir dir;
    const std::string store = dir.file("h.db");
    Simulator sim({});
    PipedChild first;
    std::string error;
    // Runs without --rounds, so it goes on holding both the device and the store while the second
    // hosts are tried.
    ASSERT_TRUE(
        first.start({VORLAN_HOST_PATH, "poll", "--device", sim.pty(), "--interval", "0",
                     "--timeout", timeout(), "--history", store, "--plugin", VORLAN_PLUGIN_PATH},
                    STDERR_FILENO,
                    {ChildStream::file(STDIN_FILENO, "/dev/null"),
                     ChildStream::file(STDOUT_FILENO, "/dev/null")},
                    false, error))
        << error;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    // next_line has to come first in the condition, since it fills the line that the second half
    // looks at. A completed first round is the sign that the host has its device and is past its
    // start.
    while (first.next_line(line, deadline) == PipedChild::Read::line &&
           line.rfind("round 1: completed", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("round 1: completed", 0), 0u) << line;
    const std::string held_by = " is in use by another process (pid " +
                                std::to_string(first.pid()) + "); one program at a time";
    // The device case names no store. The store case runs simulate, which brings its own line, so
    // the store is the one thing the two hosts share. The statuses differ as well: 3 for the
    // device, 2 for the store.
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    } cases[] = {
        {"the device", {"poll", "--device", sim.pty()}, 3, sim.pty() + held_by},
        {"the store",
         {"simulate", "--sim", VORLAN_SIM_PATH, "--history", store},
         2,
         "history: " + store + held_by},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        // One round only, so a second host that was wrongly let in would finish and fail the
        // checks instead of running on.
        args.insert(args.end(),
                    {"--rounds", "1", "--timeout", timeout(), "--plugin", VORLAN_PLUGIN_PATH});
        const HostRun second = run_host(args);
        EXPECT_EQ(second.exit_code, c.exit_code) << second.err;
        EXPECT_NE(second.err.find(c.says), std::string::npos) << second.err;
    }
    // Asks the first host to end before waiting for it; a host that ignored SIGTERM would have to
    // be killed, which the last check reports.
    kill(first.pid(), SIGTERM);
    const ChildEnd end = first.stop(std::chrono::seconds(5));
    EXPECT_FALSE(end.killed);
}

}  // namespace
