// One round read everywhere: the host polls the simulator with history,
// the console and the broker on, and the simulator answers a fixed number
// of rounds and then falls silent, so the last completed round is known by
// its number and every output keeps showing it. Each output's own text of
// that round's battery voltage, generator frequency and voltage and running
// hours is compared as written, not as parsed: a value spelled two ways is
// caught.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/MosquittoBroker.h"
#include "tests/support/Subscriber.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/PipedChild.h"
#include "tools/host/tests/BenchFixture.h"
#include "vorlan/poll_plan.h"
#include "vorlan/signal_names.h"

namespace {

using Clock = std::chrono::steady_clock;

// The simulator answers this many rounds. At its 5 s step the genset is
// then warming up: a frequency and a battery voltage with tenths of their
// own, the running hours above one word.
constexpr int kRound = 18;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first group of `pattern` in `text`; "<none>" when it does not match.
std::string first_match(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "<none>";
    return m[1];
}

// `text` as a pattern that matches it alone: names hold brackets.
std::string literal(const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The value shown beside `name` in a table of the terminal: the name
// alone in its cell (not the start of a longer one), then its value.
std::string table_value(const std::string& table, const std::string& name) {
    return first_match(table, "(?:^|\\s)" + literal(name) + "\\s+(\\S+)");
}

// The value a JSON text gives under "value" in the object named `name`, as
// it is written.
std::string json_value(const std::string& text, const std::string& name) {
    return first_match(text, "\"name\":\"" + literal(name) + "\",[^}]*\"value\":([^,}]+)");
}

// The column of a CSV export headed by `key` (alone or with its unit) in
// the row of round `round`.
std::string csv_value(const std::string& csv, const std::string& key, int round) {
    std::istringstream lines(csv);
    std::string header, line;
    std::getline(lines, header);
    const auto cells = [](const std::string& row) {
        std::vector<std::string> out;
        std::istringstream in(row);
        for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
        return out;
    };
    const std::vector<std::string> names = cells(header);
    std::size_t column = names.size(), round_column = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key || names[i].rfind(key + " (", 0) == 0) column = i;
        if (names[i] == "round") round_column = i;
    }
    while (std::getline(lines, line)) {
        const std::vector<std::string> row = cells(line);
        if (row.size() > column && row.size() > round_column &&
            row[round_column] == std::to_string(round))
            return row[column];
    }
    return "<no row of round " + std::to_string(round) + " or no column " + key + ">";
}

TEST(OneRound, ReadsTheSameInTheCsvOnMqttInTheMetricsTheConsolesValuesAndTheTerminal) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Simulator sim({"--dead-after", std::to_string(kRound * kPollSteps)});

    // The line is failing after the round, never lost: the console and the
    // metrics keep the round's values.
    PipedChild host;
    const std::vector<std::string> argv = {VORLAN_HOST_PATH,
                                           "poll",
                                           "--device",
                                           sim.pty(),
                                           "--plugin",
                                           VORLAN_PLUGIN_PATH,
                                           "--history",
                                           dir.file("h.db"),
                                           "--mqtt",
                                           broker.url(),
                                           "--no-confirm",
                                           "--http",
                                           "127.0.0.1:0",
                                           "--interval",
                                           "0",
                                           "--timeout",
                                           std::to_string(kTestTimeout.count()),
                                           "--line-lost",
                                           "3600"};
    ASSERT_TRUE(host.start(argv, 2, {ChildStream::file(1, dir.file("terminal.txt"))}, true, error))
        << error;
    std::string address;
    bool broken = false;
    const std::regex console(R"(live console at http://([0-9.]+:[0-9]+)/)");
    const std::string after = "round " + std::to_string(kRound + 1) + ":";
    for (std::string line;
         !broken && host.next_line(line, Clock::now() + kHangGuard) == PipedChild::Read::line;) {
        std::smatch m;
        if (std::regex_search(line, m, console)) address = m[1];
        broken = line.find(after) != std::string::npos;
    }
    ASSERT_FALSE(address.empty()) << "no console address";
    ASSERT_TRUE(broken) << "round " << kRound + 1 << " never ended";

    httplib::Client client("http://" + address);
    client.set_read_timeout(kHangGuard);
    const httplib::Result values = client.Get("/api/values");
    const httplib::Result metrics = client.Get("/metrics");
    ASSERT_TRUE(values && metrics);
    ASSERT_EQ(first_match(values->body, "\"round\":([0-9]+)"), std::to_string(kRound))
        << values->body;
    ASSERT_EQ(first_match(metrics->body, "\nvorlan_round ([0-9]+)"), std::to_string(kRound));
    // A clean stop: the broker has everything of the round before the host ends.
    host.stop(std::chrono::seconds(10));

    const HostRun exported = run_host({"history", "export", dir.file("h.db"), "--csv"});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    const std::string terminal = slurp(dir.file("terminal.txt"));
    const std::string heading = "== round " + std::to_string(kRound) + " ==";
    const std::size_t at = terminal.find(heading);
    ASSERT_NE(at, std::string::npos) << terminal;
    const std::string round_view = terminal.substr(at, terminal.find("\n== ", at + 1) - at);
    const std::size_t queries = round_view.find("-- Get_Value --");
    ASSERT_NE(queries, std::string::npos) << round_view;
    const std::string snapshot_table = round_view.substr(0, queries);
    const std::string query_table = round_view.substr(queries);

    const auto mqtt_value = [&](const char* slug, const std::string& name) {
        const std::optional<Received> got = retained(broker, "vorlan/1/value/" + std::string(slug));
        return got ? json_value(got->payload, name) : std::string("<no message>");
    };
    struct Reading {
        const char* what;
        std::string key;    // the snapshot's name
        std::string query;  // Get_Value's; "" for a value it does not answer for
        const char* slug;
        std::string metric;  // the /metrics sample's name and labels
    };
    const Reading readings[] = {
        {"battery voltage", signal_name::battery_voltage, signal_name::battery_voltage,
         "battery_voltage",
         "vorlan_value{name=\"" + std::string(signal_name::battery_voltage) + "\"}"},
        {"generator frequency", signal_name::gen_freq, signal_name::gen_freq_query, "gen_freq",
         "vorlan_value{name=\"" + std::string(signal_name::gen_freq_query) + "\"}"},
        // A whole number: JSON outputs once wrote it "200.0".
        {"generator voltage", signal_name::gen_ua, signal_name::gen_ua, "gen_ua",
         "vorlan_value{name=\"" + std::string(signal_name::gen_ua) + "\"}"},
        {"running hours", signal_name::run_hours, "", "run_hours", "vorlan_run_hours_total"},
    };
    std::map<std::string, std::string> csv_texts;
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.what);
        const std::string csv = csv_value(exported.out, r.key, kRound);
        std::map<std::string, std::string> texts = {
            {"terminal table", table_value(snapshot_table, r.key)},
            {"MQTT", mqtt_value(r.slug, r.query.empty() ? r.key : r.query)},
            {"/metrics", first_match(metrics->body, "\n" + literal(r.metric) + " (\\S+)")},
        };
        if (!r.query.empty()) {
            texts["Get_Value table"] = table_value(query_table, r.query);
            texts["/api/values"] = json_value(values->body, r.query);
        }
        for (const auto& [output, text] : texts) EXPECT_EQ(text, csv) << output;
        csv_texts[r.what] = csv;
    }
    // The round is the one meant: a frequency and a voltage with a tenth of
    // their own, the hours past one word (both words joined).
    EXPECT_TRUE(std::regex_match(csv_texts["battery voltage"], std::regex(R"(2[0-9]\.[0-9])")))
        << csv_texts["battery voltage"];
    EXPECT_TRUE(
        std::regex_match(csv_texts["generator frequency"], std::regex(R"([3-4][0-9]\.[1-9])")))
        << csv_texts["generator frequency"];
    EXPECT_TRUE(std::regex_match(csv_texts["generator voltage"], std::regex(R"([1-2][0-9][0-9])")))
        << csv_texts["generator voltage"];
    EXPECT_GT(std::stoll(csv_texts["running hours"]), 65535);
}

}  // namespace
