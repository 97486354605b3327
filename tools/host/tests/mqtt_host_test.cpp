// vorlan-host on a real broker: Debian's mosquitto, started per test on a
// free port and stopped by its pid, with Debian's mosquitto_sub and
// mosquitto_pub as the independent clients.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tests/support/ChildLines.h"
#include "tests/support/FixtureText.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Subscriber.h"
#include "tests/support/WaitUntil.h"
#include "tools/common/Version.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/tests/HostChild.h"

namespace {

constexpr char kPrefix[] = "vorlan/1";  // the example configuration's device id is 1

// A newline at the end adds no empty line: "a\nb\n" gives two entries. The newlines themselves are
// dropped, which the byte comparisons have to make up for.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string timeout() { return std::to_string(kTestTimeout.count()); }

// The host's arguments for a run against `broker` keeping its history in `dir`.
std::vector<std::string> host_args(std::vector<std::string> command, const TempDir& dir,
                                   const MosquittoBroker& broker) {
    const std::vector<std::string> common = {"--timeout",        timeout(),    "--plugin",
                                             VORLAN_PLUGIN_PATH, "--history",  dir.file("h.db"),
                                             "--mqtt",           broker.url(), "--no-confirm"};
    command.insert(command.end(), common.begin(), common.end());
    return command;
}

// A configuration that lets the broker and the console write `registers`.
std::string remote_writable_config(const TempDir& dir, const std::string& registers) {
    const std::string path = dir.file("remote-writable.json");
    std::ofstream(path) << R"({"benchHost": {"remoteWritable": [)" << registers << "]}}";
    return path;
}

std::vector<std::string> simulate(std::vector<std::string> extra) {
    std::vector<std::string> args = {"simulate", "--sim", VORLAN_SIM_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The retained message of `topic`, as a new subscriber gets it.
TEST(MqttHost, TheRetainedSnapshotIsThe801TextOfTheLastRoundAndDiscoveryParses) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber discovery;
    ASSERT_TRUE(discovery.start(broker, {"homeassistant/#"}, error)) << error;

    Simulator sim({});
    const HostRun run =
        run_host(host_args({"poll", "--device", sim.pty(), "--rounds", "3", "--interval", "0",
                            "--json", "--stats", dir.file("stats.json"), "--mqtt-stats-every", "3",
                            "--mqtt-discovery", "--line-lost", "12", "--http", "127.0.0.1:0"},
                           dir, broker));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> snapshots = lines_of(run.out);
    ASSERT_EQ(snapshots.size(), 3u) << run.out;

    // The driver's own 801 text of round 3, byte for byte.
    const std::optional<Received> snapshot = retained(broker, std::string(kPrefix) + "/snapshot");
    ASSERT_TRUE(snapshot) << run.err;
    EXPECT_TRUE(snapshot->retained);
    EXPECT_EQ(snapshot->payload, snapshots.back() + "\n");
    // The statistics of round 3: what --stats wrote at the end of the run.
    const std::optional<Received> statistics =
        retained(broker, std::string(kPrefix) + "/statistics");
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->payload + "\n", file_text(dir.file("stats.json")));
    const std::optional<Received> status = retained(broker, std::string(kPrefix) + "/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->payload, "offline") << "a clean stop says so";

    // 28 values and counters, 44 flags, 4 states, the line's quality and
    // connection, 3 statistics.
    constexpr std::size_t kEntities = 28 + 44 + 4 + 2 + 3;
    std::set<std::string> unique_ids;
    for (std::size_t i = 0; i < kEntities; ++i) {
        const std::optional<Received> config = discovery.next(patience());
        ASSERT_TRUE(config) << i << " of " << kEntities;
        SCOPED_TRACE(config->topic);
        const Json::Value json = json_of(config->payload);
        EXPECT_TRUE(unique_ids.insert(json["unique_id"].asString()).second);
        const std::string state_topic = json["state_topic"].asString();
        EXPECT_EQ(state_topic.rfind(std::string(kPrefix) + "/", 0), 0u);
        EXPECT_EQ(json["device"]["identifiers"][0].asString(), "vorlan_1");
        EXPECT_EQ(json["device"]["sw_version"].asString(), version_only());
        // --line-lost 12 and no pause between rounds; a console on a port
        // taken at start has no address to give yet.
        const bool genset = state_topic != std::string(kPrefix) + "/line" &&
                            state_topic != std::string(kPrefix) + "/statistics";
        EXPECT_EQ(json["expire_after"].asInt(), genset ? 12 : 0);
        EXPECT_FALSE(json["device"].isMember("configuration_url"));
    }
}

// With a service interval and an exercise schedule in the configuration,
// the duties go out retained on P/duty, and Home Assistant is told of them;
// the service counted from a service recorded in the store beforehand.
TEST(MqttHost, TheDutiesArePublishedAndAnnouncedWhenPlanned) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    std::ofstream(dir.file("config.json")) << R"({"benchHost": {"service": {"hours": 250},
                             "exercise": {"every": "week", "day": "Tuesday", "time": "10:00"}}})";
    Simulator sim({});
    const HostRun run =
        run_host(host_args({"poll", "--device", sim.pty(), "--rounds", "2", "--interval", "0",
                            "--mqtt-discovery", "--config", dir.file("config.json")},
                           dir, broker));
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const std::optional<Received> duty = retained(broker, std::string(kPrefix) + "/duty");
    ASSERT_TRUE(duty) << run.err;
    const Json::Value json = json_of(duty->payload);
    // No service on record: counted from the counter's zero.
    const double hours = json["service"]["runningHours"].asDouble();
    EXPECT_DOUBLE_EQ(json["service"]["leftHours"].asDouble(), 250 - hours) << duty->payload;
    EXPECT_FALSE(json["service"].isMember("last"));
    EXPECT_GT(json["exercise"]["nextDueMs"].asInt64(), 0) << duty->payload;
    for (const char* entity : {"sensor/vorlan_1/service_left", "binary_sensor/vorlan_1/service_due",
                               "sensor/vorlan_1/next_exercise"}) {
        SCOPED_TRACE(entity);
        const std::optional<Received> config =
            retained(broker, std::string("homeassistant/") + entity + "/config");
        ASSERT_TRUE(config);
        EXPECT_EQ(json_of(config->payload)["state_topic"].asString(),
                  std::string(kPrefix) + "/duty");
    }
}

// Events as the history lists them and as they came over the broker.
struct EventKey {
    // What identifies an event on both sides. The seq is left out: it serves to find copies, and
    // the order is compared through the position in the lists.
    std::string time, kind, signal;
    bool operator==(const EventKey& other) const {
        return time == other.time && kind == other.kind && signal == other.signal;
    }
};

// Serves both the lines of `history events --jsonl` and the broker's payloads, which use the same
// member names.
EventKey key_of(const Json::Value& event) {
    return {event["time"].asString(), event["kind"].asString(), event["signal"].asString()};
}

// Lets a failed comparison of the two lists print readable events.
std::ostream& operator<<(std::ostream& out, const EventKey& key) {
    return out << key.time << " " << key.kind << " " << key.signal;
}

TEST(MqttHost, ABrokerOutageAndAKilledHostLoseNoEventAndKeepTheirOrder) {
    TempDir dir;
    // The broker keeps the subscriber's session over its restart, so what
    // comes while mosquitto_sub reconnects waits for it.
    MosquittoBroker broker(dir.path(), {true, std::nullopt, false});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber subscriber;
    ASSERT_TRUE(
        subscriber.start(broker, {std::string(kPrefix) + "/event"}, error, {"outage-watcher", 0}))
        << error;

    HostChild host;
    ASSERT_TRUE(host.start(
        host_args(simulate({"--interval", "0.02", "--mqtt-retry-max", "1"}), dir, broker), error))
        << error;
    ASSERT_TRUE(host.wait_for("mqtt: connected")) << host.said();
    std::vector<Received> messages;
    while (messages.size() < 3) {
        const std::optional<Received> message = subscriber.next(patience());
        ASSERT_TRUE(message) << host.said();
        messages.push_back(*message);
    }

    // The genset goes on through its scenario while the broker is away:
    // once until the host reconnects, then until the host is killed.
    constexpr int kWhileAway = 12;
    const std::string lost = "mqtt: connection to " + broker.url() + " lost";
    broker.stop();
    ASSERT_TRUE(host.wait_for(lost)) << host.said();
    const int first_lost = host.events();
    ASSERT_TRUE(host.wait_for_events(kWhileAway)) << host.said();
    ASSERT_TRUE(broker.start(error)) << error;
    ASSERT_TRUE(host.wait_for("mqtt: connected")) << host.said();
    const int first_away = host.events() - first_lost;
    ASSERT_TRUE(host.wait_for_events(3)) << host.said();

    broker.stop();
    ASSERT_TRUE(host.wait_for(lost)) << host.said();
    const int second_lost = host.events();
    ASSERT_TRUE(host.wait_for_events(kWhileAway)) << host.said();
    host.kill_now();
    const int second_away = host.events() - second_lost;
    ASSERT_TRUE(broker.start(error)) << error;
    // The next run on the store sends what the killed one left queued.
    const HostRun next =
        run_host(host_args(simulate({"--rounds", "2", "--interval", "0"}), dir, broker));
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_NE(next.err.find("queued from before go out first"), std::string::npos) << next.err;

    const HostRun listed = run_host({"history", "events", "--jsonl", dir.file("h.db")});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<EventKey> stored;
    for (const std::string& line : lines_of(listed.out)) stored.push_back(key_of(json_of(line)));
    ASSERT_GE(stored.size(), static_cast<std::size_t>(3 + kWhileAway + 3 + kWhileAway));

    // In order of first arrival, each once: QoS 1 may bring a copy, known by its seq.
    std::vector<EventKey> delivered;
    std::set<std::int64_t> seqs;
    std::int64_t last_seq = 0, copies = 0;
    for (std::size_t i = 0; delivered.size() < stored.size(); ++i) {
        if (i == messages.size()) {
            const std::optional<Received> message = subscriber.next(patience());
            ASSERT_TRUE(message) << delivered.size() << " of " << stored.size() << " delivered\n"
                                 << host.said();
            messages.push_back(*message);
        }
        const Received* message = &messages[i];
        const Json::Value event = json_of(message->payload);
        const std::int64_t seq = event["seq"].asInt64();
        if (!seqs.insert(seq).second) {
            ++copies;
            continue;
        }
        EXPECT_GT(seq, last_seq);
        last_seq = seq;
        delivered.push_back(key_of(event));
    }
    EXPECT_EQ(delivered, stored);
    std::cout << "outages through the host: " << stored.size() << " events stored; " << first_away
              << " printed while the broker was away until the host reconnected, " << second_away
              << " while it was away until the host was killed; " << delivered.size()
              << " delivered in the stored order, " << copies << " copies\n";
}

TEST(MqttHost, TheLastWillSaysOfflineWhenTheHostIsKilled) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    // Subscribed before the host starts, so it sees both changes as they happen: "online" from the
    // host and then "offline".
    Subscriber status;
    ASSERT_TRUE(status.start(broker, {std::string(kPrefix) + "/status"}, error)) << error;

    HostChild host;
    ASSERT_TRUE(host.start(host_args(simulate({"--interval", "0.05"}), dir, broker), error))
        << error;
    ASSERT_TRUE(host.wait_for("mqtt: connected")) << host.said();
    const std::optional<Received> online = status.next(patience());
    ASSERT_TRUE(online) << host.said();
    EXPECT_EQ(online->payload, "online");
    // The host gets no chance to send anything more, so the "offline" that follows has to come
    // from the broker, as the last will.
    host.kill_now();  // SIGKILL, simulator and all
    const std::optional<Received> will = status.next(patience());
    ASSERT_TRUE(will);
    EXPECT_EQ(will->payload, "offline");
    // A subscriber who comes later must find "offline" as well, so the will has to replace the
    // retained "online".
    EXPECT_EQ(retained(broker, std::string(kPrefix) + "/status")->payload, "offline");
}

TEST(MqttHost, AWriteIsCarriedOutOnlyWithTheFlagAndGoesTheWriteCommandsWay) {
    const struct {
        const char* what;
        std::vector<std::string> flag;
        const char* result;  // none: not even subscribed
    } cases[] = {
        {"without the flag", {}, nullptr},
        {"with it", {"--mqtt-allow-write"}, "confirmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MosquittoBroker broker(dir.path(), {});
        std::string error;
        ASSERT_TRUE(broker.start(error)) << error;
        Subscriber results;
        ASSERT_TRUE(results.start(broker, {std::string(kPrefix) + "/write/result"}, error))
            << error;

        std::vector<std::string> extra = {"--interval", "0.05", "--config",
                                          remote_writable_config(dir, "40")};
        extra.insert(extra.end(), c.flag.begin(), c.flag.end());
        HostChild host;
        ASSERT_TRUE(host.start(host_args(simulate(extra), dir, broker), error)) << error;
        ASSERT_TRUE(host.wait_for("mqtt: connected")) << host.said();
        // A write needs the controller's state known: a round completed.
        ASSERT_TRUE(host.wait_for("completed")) << host.said();
        const std::string client = "vorlan-1-" + std::to_string(host.pid());
        const std::string subscribed = client + " 1 " + kPrefix + "/write";
        if (c.result) {
            ASSERT_TRUE(broker.wait_for_log(subscribed, patience())) << broker.log();
        }

        ASSERT_TRUE(mosquitto_pub(broker, std::string(kPrefix) + "/write",
                                  R"({"register":40,"value":7,"id":"job-1"})", false,
                                  dir.file("pub.out"), error))
            << error;
        if (c.result) {
            const std::optional<Received> result = results.next(patience());
            ASSERT_TRUE(result) << host.said();
            const Json::Value json = json_of(result->payload);
            EXPECT_EQ(json["outcome"].asString(), c.result) << result->payload;
            EXPECT_EQ(json["id"].asString(), "job-1");
            EXPECT_EQ(json["register"].asInt(), 40);
        }
        // Polling goes on after it.
        ASSERT_TRUE(host.wait_for("completed")) << host.said();
        ASSERT_TRUE(host.wait_for("completed")) << host.said();
        const int status = host.interrupt();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << host.said();
        if (!c.result) {
            // Its clean end, the last it sent: all it sent before is in the log.
            ASSERT_TRUE(broker.wait_for_log("Received DISCONNECT from " + client, patience()))
                << broker.log();
            // mosquitto_pub returned once the broker had routed it: to nobody.
            EXPECT_EQ(broker.log().find(subscribed), std::string::npos) << broker.log();
            EXPECT_EQ(broker.log().find("Sending PUBLISH to " + client + " (d0, q1, r0, m"),
                      std::string::npos);
            EXPECT_EQ(broker.log().find(std::string("'") + kPrefix + "/write/result'"),
                      std::string::npos)
                << broker.log();
        }
    }
}

// The outcomes a write gets from the line, as opposed to the host's own
// refusals: each names a request that went out.
bool is_line_outcome(const std::string& outcome) {
    static const std::set<std::string> kFromTheLine = {"confirmed", "not confirmed", "exception",
                                                       "no answer", "bad answer",    "device gone",
                                                       "line error"};
    return kFromTheLine.count(outcome) > 0;
}

// The values of the single-register writes to `address` that --trace shows
// going out, each as often as it went.
std::multiset<int> values_sent(const std::string& trace, int address) {
    const std::string meaning = "FC 6 register " + std::to_string(address) + " = ";
    std::multiset<int> values;
    for (const std::string& line : lines_of(trace)) {
        const std::size_t at = line.find(meaning);
        if (at == std::string::npos || line.find("  ->  ") == std::string::npos) continue;
        values.insert(std::atoi(line.c_str() + at + meaning.size()));
    }
    return values;
}

// A burst on the write topic while rounds run back to back: every message
// gets exactly one result under its id, whatever became of it, and a write
// answered by the line's outcome ("no answer" included) really went out,
// while one turned down never did. Each message writes its own number, so
// the trace tells which went out.
TEST(MqttHost, ABurstOfWritesGetsOneResultEachAndLineOutcomesOnlyForWhatWentOut) {
    constexpr int kMessages = 600;
    constexpr int kRegister = 40;
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber results;
    ASSERT_TRUE(results.start(broker, {std::string(kPrefix) + "/write/result"}, error)) << error;

    Simulator sim({});
    HostChild host;
    ASSERT_TRUE(host.start_logging_to(
        dir.file("host.err"),
        host_args({"poll", "--device", sim.pty(), "--interval", "0", "--trace",
                   "--mqtt-allow-write", "--config", remote_writable_config(dir, "40")},
                  dir, broker),
        error))
        << error;
    const std::string client = "vorlan-1-" + std::to_string(host.pid());
    ASSERT_TRUE(broker.wait_for_log(client + " 1 " + kPrefix + "/write", patience()))
        << broker.log() << file_text(dir.file("host.err"));

    // Every seventh message is no write request (no value): answered too.
    {
        std::ofstream burst(dir.file("burst.txt"));
        for (int i = 0; i < kMessages; ++i)
            burst << "{\"register\":" << kRegister << ","
                  << (i % 7 == 6 ? "" : "\"value\":" + std::to_string(i) + ",") << "\"id\":\"w" << i
                  << "\"}\n";
    }
    // mosquitto_pub -l: a message a line, as fast as the broker takes them.
    std::vector<std::string> publish = {"/bin/sh",
                                        "-c",
                                        "exec /usr/bin/mosquitto_pub \"$@\" <\"$0\"",
                                        dir.file("burst.txt"),
                                        "-q",
                                        "1",
                                        "-t",
                                        std::string(kPrefix) + "/write",
                                        "-l"};
    const std::vector<std::string> reach = broker.client_options();
    publish.insert(publish.end(), reach.begin(), reach.end());
    ASSERT_TRUE(run_program(publish, dir.file("pub.out"), error)) << error;

    std::map<std::string, Json::Value> by_id;
    int copies = 0;
    std::vector<std::string> without_id;
    while (by_id.size() < static_cast<std::size_t>(kMessages)) {
        const std::optional<Received> result = results.next(patience());
        if (!result) break;
        const Json::Value json = json_of(result->payload);
        const std::string id = json["id"].asString();
        if (id.empty())
            without_id.push_back(result->payload);
        else if (!by_id.emplace(id, json).second)
            ++copies;
    }
    const int status = host.interrupt();
    const std::string trace = file_text(dir.file("host.err"));
    const std::multiset<int> sent = values_sent(trace, kRegister);

    std::map<std::string, int> outcomes;
    int line_outcome_not_sent = 0;
    for (const auto& [id, json] : by_id) {
        const std::string outcome = json["outcome"].asString();
        ++outcomes[outcome + (json["detail"].isString() ? " (" + json["detail"].asString() + ")"
                                                        : std::string())];
        const int value = std::atoi(id.c_str() + 1);
        line_outcome_not_sent += is_line_outcome(outcome) && sent.count(value) == 0;
    }
    std::cout << "burst: " << kMessages << " messages, " << by_id.size() << " with a result, "
              << copies << " copies, " << without_id.size() << " without an id; " << sent.size()
              << " writes went out; " << line_outcome_not_sent
              << " line outcomes for a write that never went out\n";
    for (const auto& [outcome, count] : outcomes)
        std::cout << "  " << count << " " << outcome << "\n";

    std::string said;  // the host's own lines, without the trace
    for (const std::string& line : lines_of(trace))
        if (line.rfind("vorlan-host:", 0) == 0 || line.rfind("mqtt:", 0) == 0) said += line + "\n";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_EQ(copies, 0);
    EXPECT_TRUE(without_id.empty()) << without_id.front();
    for (int i = 0; i < kMessages; ++i) {
        const std::string id = "w" + std::to_string(i);
        SCOPED_TRACE(id);
        const auto found = by_id.find(id);
        if (found == by_id.end()) {
            ADD_FAILURE() << "no result";
            continue;
        }
        const Json::Value& json = found->second;
        const std::string outcome = json["outcome"].asString();
        if (i % 7 == 6) {
            EXPECT_EQ(outcome, "invalid") << json;
            continue;
        }
        if (is_line_outcome(outcome)) {
            EXPECT_EQ(sent.count(i), 1u) << "went out once: " << json;
        } else {
            EXPECT_EQ(sent.count(i), 0u) << "a write turned down never goes out: " << json;
            EXPECT_FALSE(json["detail"].asString().empty()) << json;
        }
    }
}

TEST(MqttHost, WrongCredentialsAreSaidClearlyAndPollingGoesOn) {
    TempDir dir;
    // The one account that the broker accepts in both cases.
    const MqttCredentials account{"site", "s3cret-of-the-site"};
    MosquittoBroker broker(dir.path(), {false, account, false});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    const std::string wrong_password = "not-the-site-password";
    // The user on the first line, the password on the second. The stream is a temporary, so the
    // file is written and closed at the end of this statement, before the host reads it.
    std::ofstream(dir.file("wrong.credentials")) << "site\n" << wrong_password << "\n";

    // Both cases take part in the same broker and store. The first gives its credentials in a
    // file, the second through the environment.
    const struct {
        const char* what;
        std::vector<std::string> options;
        const char* user;  // VORLAN_MQTT_USER and _PASSWORD, when set
        const char* password;
        const char* said;
    } cases[] = {
        {"a file with a wrong password",
         {"--mqtt-credentials", dir.file("wrong.credentials")},
         nullptr,
         nullptr,
         "not authorised. (check the user and password)"},
        {"the right ones from the environment", {}, "site", "s3cret-of-the-site", "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The child inherits the variables from this process, so they have to be set before it
        // starts.
        if (c.user) {
            ::setenv("VORLAN_MQTT_USER", c.user, 1);
            ::setenv("VORLAN_MQTT_PASSWORD", c.password, 1);
        }
        std::vector<std::string> extra = {"--interval", "0.02"};
        extra.insert(extra.end(), c.options.begin(), c.options.end());
        HostChild host;
        // Kept and asserted after the variables are removed again. An assertion here would leave
        // the test with them still set for the tests that follow.
        const bool started = host.start(host_args(simulate(extra), dir, broker), error);
        ::unsetenv("VORLAN_MQTT_USER");
        ::unsetenv("VORLAN_MQTT_PASSWORD");
        ASSERT_TRUE(started) << error;
        // A refused login is reported and the host keeps running, which the rounds below show.
        ASSERT_TRUE(host.wait_for(c.said)) << host.said();
        // Rounds go on after it, and the run ends well.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.wait_for(": completed")) << host.said();
        // SIGINT must end the run normally with status 0, even when the broker has turned the host
        // away.
        const int status = host.interrupt();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << host.said();
        // Looks for both passwords, the wrong and the right one, in all that the host wrote to
        // standard error up to its end.
        for (const std::string& secret : {wrong_password, account.password})
            EXPECT_EQ(host.said().find(secret), std::string::npos) << host.said();
    }
}

// With every output on (the console, --compact, the history and the broker),
// the driver is asked for each round's snapshot and values once and its text
// parsed once: every output renders the one view of the round the loop made.
TEST(MqttHost, EveryOutputOnTheDriverIsAskedAndItsTextParsedOnceARound) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber rounds;
    ASSERT_TRUE(rounds.start(broker, {std::string(kPrefix) + "/snapshot"}, error)) << error;

    constexpr int kRounds = 6;
    std::vector<std::string> argv = {"/usr/bin/env", "VORLAN_COUNT_ASKS=1", VORLAN_HOST_PATH};
    const std::vector<std::string> args =
        host_args(simulate({"--rounds", std::to_string(kRounds), "--interval", "0", "--compact",
                            "--http", "127.0.0.1:0"}),
                  dir, broker);
    argv.insert(argv.end(), args.begin(), args.end());
    const HostRun run = run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Each output did its part of every round.
    EXPECT_NE(run.err.find("vorlan-host: live console at http://127.0.0.1:"), std::string::npos)
        << run.err;
    for (int round = 1; round <= kRounds; ++round)
        EXPECT_NE(run.err.find("round " + std::to_string(round) + ": "), std::string::npos)
            << "no compact line of round " << round << ":\n"
            << run.err;
    const std::optional<Received> last = rounds.next(patience());
    EXPECT_TRUE(last) << "no snapshot on the broker:\n" << run.err;

    const std::string said = "vorlan-host: rounds " + std::to_string(kRounds) +
                             ", snapshots asked " + std::to_string(kRounds) + ", parsed " +
                             std::to_string(kRounds) + ", values asked " +
                             std::to_string(8 * kRounds) + "\n";
    EXPECT_NE(run.err.find(said), std::string::npos) << "wanted: " << said << run.err;
}

TEST(MqttHost, OptionsThatCannotWorkAreRefusedBeforePolling) {
    // Each refusal must name its cause: the missing option, the expected scheme, the place for the
    // password, or the file that cannot be read.
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"simulate", "--mqtt", "mqtt://127.0.0.1:1"}, "--mqtt requires --history"},
        {{"simulate", "--history", "h.db", "--mqtt", "http://127.0.0.1"}, "mqtt://"},
        {{"simulate", "--history", "h.db", "--mqtt", "mqtt://user:pw@127.0.0.1"},
         "credentials file"},
        {{"simulate", "--history", "h.db", "--mqtt", "mqtt://127.0.0.1", "--mqtt-credentials",
          "/nonexistent/credentials"},
         "/nonexistent/credentials"},
        {{"simulate", "--mqtt-discovery"}, "--mqtt-discovery requires --mqtt"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::string> args = c.args;
        // Puts a path in this case's own directory in place of the bare name. The table is left as
        // it is, and the trace below is built from it, so it shows the short form.
        for (std::string& arg : args)
            if (arg == "h.db") arg = dir.file("h.db");
        // Added to each case, so that a missing simulator or plugin is not the reason for the
        // refusal.
        args.insert(args.end(), {"--sim", VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH});
        std::string joined;
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const HostRun run = run_host(args);
        // Exactly 2, not just any failure, so that a run that breaks off for another reason does
        // not pass.
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // No sign of a first round: the options were refused before polling began.
        EXPECT_EQ(run.err.find("round 1"), std::string::npos) << run.err;
    }
}

}  // namespace

namespace {

// Several controllers on one line, one of them (slave 2) losing its line.
struct SeveralCase {
    const char* name;
    std::vector<std::string> faults;  // the simulator's, for slave 2
    bool comes_back;
};

const SeveralCase kSeveralCases[] = {
    {"dead_from_the_start", {"--dead", "2"}, false},
    // Its second round's first request and the next four unanswered: lost
    // after two failed rounds and --line-lost, back at a probe.
    {"lost_and_back", {"--drop", "2:23,24,25,26,27"}, true},
};

std::string controller_topic(int slave, const std::string& rest) {
    return std::string(kPrefix) + "/slave" + std::to_string(slave) + "/" + rest;
}

}  // namespace

TEST(MqttHost, SeveralControllersHaveTheirOwnTopicsDeviceAndAvailability) {
    for (const SeveralCase& c : kSeveralCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MosquittoBroker broker(dir.path(), {});
        std::string error;
        ASSERT_TRUE(broker.start(error)) << error;
        Subscriber discovery, status, events;
        ASSERT_TRUE(discovery.start(broker, {"homeassistant/#"}, error)) << error;
        ASSERT_TRUE(status.start(broker, {std::string(kPrefix) + "/+/status"}, error)) << error;
        ASSERT_TRUE(events.start(broker, {std::string(kPrefix) + "/+/event"}, error)) << error;

        std::vector<std::string> args =
            host_args(simulate({"--slaves", "1,2,4", "--interval", "0.05", "--line-lost", "1",
                                "--mqtt-discovery"}),
                      dir, broker);
        args.push_back("--");
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        HostChild host;
        ASSERT_TRUE(host.start(args, error)) << error;

        // Slave 2 goes offline (and, coming back, online again) on its own topic.
        bool lost = false;
        const std::vector<Received> said = status.until(
            [&](const Received& m) {
                if (m.topic != controller_topic(2, "status")) return false;
                if (m.payload == "offline") lost = true;
                return lost && (!c.comes_back || m.payload == "online");
            },
            patience());
        ASSERT_TRUE(lost && !said.empty() &&
                    said.back().payload == (c.comes_back ? "online" : "offline"))
            << host.said();
        for (const Received& m : said)
            EXPECT_TRUE(m.topic != controller_topic(1, "status") || m.payload == "online")
                << "slave 1 never lost: " << m.payload;
        // The others stay available, and so does the host.
        for (const int slave : {1, 4}) {
            const std::optional<Received> its = retained(broker, controller_topic(slave, "status"));
            ASSERT_TRUE(its) << slave;
            EXPECT_EQ(its->payload, "online") << slave;
        }
        EXPECT_EQ(retained(broker, std::string(kPrefix) + "/status")->payload, "online");

        // Each controller's own snapshot and line; the simulator gives each its own scenario.
        const std::optional<Received> one = retained(broker, controller_topic(1, "snapshot"));
        const std::optional<Received> four = retained(broker, controller_topic(4, "snapshot"));
        ASSERT_TRUE(one && four) << host.said();
        EXPECT_NE(one->payload, four->payload);
        // Each line's quality its own: slave 2's unanswered requests lower no other's.
        for (const int slave : {1, 4}) {
            const Json::Value line =
                json_of(retained(broker, controller_topic(slave, "line"))->payload);
            EXPECT_EQ(line["state"], "ok") << slave;
            EXPECT_EQ(line["quality"], 100) << slave;
        }
        if (!c.comes_back) {
            EXPECT_EQ(json_of(retained(broker, controller_topic(2, "line"))->payload)["state"],
                      "lost");
        }

        // The loss as slave 2's event, on its topic, naming it.
        const std::vector<Received> told = events.until(
            [](const Received& m) { return json_of(m.payload)["kind"] == "line_lost"; },
            patience());
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().topic, controller_topic(2, "event"));
        EXPECT_EQ(json_of(told.back().payload)["slave"], 2);

        // The host's device (its connection and the statistics) and one
        // device per controller, reached via the host's, each available with
        // the host and its own line (the line's connection with the host only).
        constexpr std::size_t kHost = 1 + 3, kController = 28 + 44 + 4 + 2;
        std::map<std::string, std::size_t> per_device;
        std::set<std::string> unique_ids;
        for (std::size_t i = 0; i < kHost + 3 * kController; ++i) {
            const std::optional<Received> config = discovery.next(patience());
            ASSERT_TRUE(config) << i;
            SCOPED_TRACE(config->topic);
            const Json::Value json = json_of(config->payload);
            EXPECT_TRUE(unique_ids.insert(json["unique_id"].asString()).second);
            const std::string device = json["device"]["identifiers"][0].asString();
            ++per_device[device];
            if (device == "vorlan_1") {
                EXPECT_FALSE(json.isMember("availability")) << "the host's shows when it is gone";
                continue;
            }
            const int slave = std::atoi(device.c_str() + std::string("vorlan_1_slave").size());
            EXPECT_EQ(json["device"]["via_device"], "vorlan_1");
            EXPECT_EQ(json["state_topic"].asString().rfind(controller_topic(slave, ""), 0), 0u);
            const Json::Value& availability = json["availability"];
            ASSERT_TRUE(availability.isArray());
            EXPECT_EQ(availability[0]["topic"], std::string(kPrefix) + "/status");
            if (json["unique_id"].asString() != device + "_line") {
                ASSERT_EQ(availability.size(), 2u);
                EXPECT_EQ(availability[1]["topic"], controller_topic(slave, "status"));
                EXPECT_EQ(json["availability_mode"], "all");
            }
        }
        EXPECT_EQ(per_device,
                  (std::map<std::string, std::size_t>{{"vorlan_1", kHost},
                                                      {"vorlan_1_slave1", kController},
                                                      {"vorlan_1_slave2", kController},
                                                      {"vorlan_1_slave4", kController}}));

        EXPECT_NE(host.interrupt(), -1) << host.said();
        // A clean stop takes every controller's availability with the host's.
        for (const std::string& topic :
             {std::string(kPrefix) + "/status", controller_topic(1, "status"),
              controller_topic(2, "status"), controller_topic(4, "status")}) {
            const std::optional<Received> its = retained(broker, topic);
            ASSERT_TRUE(its) << topic;
            EXPECT_EQ(its->payload, "offline") << topic;
        }
    }
}
