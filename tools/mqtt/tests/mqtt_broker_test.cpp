#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildLines.h"
#include "tests/support/DriverSnapshot.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Subscriber.h"
#include "tests/support/TempDir.h"
#include "tools/mqtt/DiscoveryMessages.h"
#include "tools/mqtt/MqttPublisher.h"
#include "tools/mqtt/StateMessages.h"
#include "vorlan/poll_plan.h"

namespace {

using namespace std::chrono_literals;

// Ends in the device id that settings_for sets. Several tests spell the topics out as
// "vorlan/7/...", so the id, this prefix and those texts change together.
constexpr char kPrefix[] = "vorlan/7";
// Also searched for in the broker's log, to tell the publisher's lines from those of the test's
// own clients.
constexpr char kPublisherId[] = "publisher-under-test";

// What the publisher logs, from its threads.
class LogLines {
public:
    // The returned function keeps a pointer to this object, so a LogLines must be declared before
    // the publisher that gets the hook and be destroyed after it.
    MqttPublisher::Log hook() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    // Returns a copy made under the lock, as the publisher's threads may still be adding lines
    // while a test searches the text.
    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Settings with short delays, so that a test sees several reconnection attempts within seconds.
// Two publishers made from the same directory share one store file: the outage test relies on that
// to hand the queue on, and other tests set a path of their own to avoid it.
MqttSettings settings_for(const MosquittoBroker& broker, const TempDir& dir) {
    MqttSettings settings;
    std::string error;
    EXPECT_TRUE(parse_broker_url(broker.url(), settings.broker, error)) << error;
    settings.device_id = 7;
    settings.client_id = kPublisherId;
    settings.store_path = dir.file("history.db");
    settings.reconnect_min = 100ms;
    settings.reconnect_max = 1000ms;
    settings.keepalive = 5s;
    settings.stop_grace = 30s;  // only waited for while something is still unacknowledged
    return settings;
}

// Replaces any log hook the caller had set. A failed start is recorded as a test failure and
// returns null, so callers still assert the pointer before using it.
std::unique_ptr<MqttPublisher> start_publisher(const MqttSettings& settings, LogLines& log,
                                               MqttPublisher::Hooks hooks = {}) {
    hooks.log = log.hook();
    std::string error;
    std::unique_ptr<MqttPublisher> publisher = MqttPublisher::start(settings, hooks, error);
    EXPECT_TRUE(publisher) << error;
    return publisher;
}

// False when the deadline passes first, which callers report together with the status they were
// waiting on.
bool wait_status(const MqttPublisher& publisher,
                 const std::function<bool(const PublisherStatus&)>& done) {
    return publisher.wait_for(done, patience());
}

std::string describe(const PublisherStatus& s) {
    return "connected " + std::to_string(s.connected) + ", rounds " + std::to_string(s.rounds) +
           ", events " + std::to_string(s.events) + ", queued " + std::to_string(s.queued) +
           ", delivered " + std::to_string(s.delivered) + ", dropped " + std::to_string(s.dropped) +
           ", failed attempts " + std::to_string(s.failed_attempts) + ", last error \"" +
           s.last_error + "\"";
}

// Starts the publisher of one case of a table, on a store file of its own so
// that no case inherits another's queue; `adjust` sets what the case is about.
// With `await_answer`, waits until the broker has let it in or it has an error.
// Fatal failures stop the calling test when it is wrapped in
// ASSERT_NO_FATAL_FAILURE.
void start_case_publisher(const MosquittoBroker& broker, const TempDir& dir, int store,
                          LogLines& log, const std::function<void(MqttSettings&)>& adjust,
                          bool await_answer, std::unique_ptr<MqttPublisher>& publisher) {
    // The publisher comes back through a parameter because the ASSERT macros return without a
    // value and so need a void function.
    MqttSettings settings = settings_for(broker, dir);
    settings.store_path = dir.file("h" + std::to_string(store) + ".db");
    adjust(settings);
    publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    if (!await_answer) return;
    ASSERT_TRUE(wait_status(
        *publisher, [](const PublisherStatus& s) { return s.connected || !s.last_error.empty(); }))
        << describe(publisher->status()) << "\n"
        << log.all();
}

// Stores a raw register word at a byte offset in the record. Copying the bytes works whatever the
// alignment of the field.
void set_word(Vorlan_Data_t& record, std::size_t offset, std::uint16_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, &value, sizeof value);
}

// A record of round `n`: its own voltages and stamp, so that each round's
// snapshot text differs from the others'.
Vorlan_Data_t round_record(int n) {
    Vorlan_Data_t record{};
    // Raw words, before scaling: for n = 2 the voltage is 230 and is published as 230, while the
    // frequency word 499 is published as 49.9.
    set_word(record, VORLAN_FIELD(gen_ua), static_cast<std::uint16_t>(228 + n));
    set_word(record, VORLAN_FIELD(gen_freq), 499);
    set_word(record, VORLAN_FIELD(battery_voltage), 245);
    set_word(record, VORLAN_FIELD(controller_state), 9);
    // The round number serves as the seconds, so round 3 reads 2024-3-7 9:5:3 in the snapshot
    // text. It has to stay a valid second.
    record.update_time = {2024, 3, 7, 9, 5, static_cast<std::uint8_t>(n)};
    return record;
}

// `steady_ms` moves both the wall clock and the steady clock of the round, so a test can let ten
// minutes pass by passing a larger number.
PublishedRound report(int n, const Vorlan_Data_t& record, std::int64_t steady_ms,
                      std::string snapshot = "{}\n") {
    PublishedRound r;
    r.round = n;
    r.at = {1'709'773'502'000 + steady_ms, steady_ms};
    r.record = record;
    r.snapshot = std::move(snapshot);
    // 22 requests answered and none unanswered, which comes out as a line quality of 100.
    r.line = LineFigures{22, 0, 600};
    return r;
}

// The number is hidden in the time stamp: event 5 is stamped 5 ms after the base, and events_seen
// subtracts the same base to get 5 back. Odd numbers set the alarm and even ones clear it.
HistoryEvent test_event(int n) {
    HistoryEvent event;
    event.kind = n % 2 ? EventKind::alarm_set : EventKind::alarm_cleared;
    event.at_ms = 1'709'773'502'000 + n;
    event.signal = "公共报警";
    return event;
}

// Publishes `payload` on `topic` with Debian's mosquitto_pub and waits for
// its acknowledgement.
void mosquitto_pub(const MosquittoBroker& broker, const TempDir& dir, const std::string& topic,
                   const std::string& payload, bool retain = false) {
    std::string error;
    // The function of the same name in MosquittoBroker.h is hidden by this one, but is still found
    // through its MosquittoBroker argument, which lives in the global namespace.
    ASSERT_TRUE(mosquitto_pub(broker, topic, payload, retain, dir.file("pub.out"), error)) << error;
}

TEST(MqttBroker, TheRetainedSnapshotIsTheRoundsOwn801Text) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    LogLines log;
    MqttSettings settings = settings_for(broker, dir);
    settings.statistics_every = 2;
    MqttPublisher::Hooks hooks;
    // Rendered on the round loop's thread, only when due.
    const std::thread::id round_loop = std::this_thread::get_id();
    // Needs no lock, since the hook that counts it runs on this thread, inside publish_round.
    int rendered = 0;
    hooks.statistics = [&] {
        EXPECT_EQ(std::this_thread::get_id(), round_loop);
        return R"({"rendered":)" + std::to_string(++rendered) + "}";
    };
    const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log, hooks);
    ASSERT_TRUE(publisher);

    DriverSnapshot driver;
    std::string last_text;
    for (int n = 1; n <= 3; ++n) {
        const Vorlan_Data_t record = round_record(n);
        // The expected text is kept as it was handed over, and the retained payload must equal it
        // byte for byte.
        last_text = driver.text(record);
        publisher->publish_round(report(n, record, n * 1000, last_text));
        // Each round waits for its acknowledgement, so none is skipped.
        ASSERT_TRUE(wait_status(*publisher,
                                [&](const PublisherStatus& s) { return s.snapshot_round == n; }))
            << describe(publisher->status()) << "\n"
            << log.all();
    }
    // Makes sure the text really belongs to round 3. Without it, a snapshot text that never
    // changed would pass the comparison below.
    ASSERT_NE(last_text.find("2024-3-7 9:5:3"), std::string::npos) << last_text;

    Subscriber subscriber;
    // A clean session that ends after one message. It subscribes after the last round was
    // acknowledged, so what it gets is the broker's retained copy.
    ASSERT_TRUE(subscriber.start(broker, {std::string(kPrefix) + "/snapshot"}, error, {"", 1}))
        << error;
    const std::optional<Received> snapshot = subscriber.next(patience());
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->retained);
    EXPECT_EQ(snapshot->payload, last_text);

    // Due at round 2 and not yet again at round 3, so one rendering.
    EXPECT_EQ(rendered, 1) << "three rounds, statistics every two";
    Subscriber statistics;
    ASSERT_TRUE(statistics.start(broker, {std::string(kPrefix) + "/statistics"}, error, {"", 1}))
        << error;
    const std::optional<Received> figures = statistics.next(patience());
    ASSERT_TRUE(figures);
    EXPECT_TRUE(figures->retained);
    EXPECT_EQ(figures->payload, R"({"rendered":1})");
}

TEST(MqttBroker, StatesGoOutWhenTheyChangeAndAllAgainAtEachRefresh) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber subscriber;
    ASSERT_TRUE(
        subscriber.start(broker,
                         {std::string(kPrefix) + "/value/#", std::string(kPrefix) + "/alarm/#",
                          std::string(kPrefix) + "/flag/#", std::string(kPrefix) + "/state/#",
                          std::string(kPrefix) + "/line"},
                         error))
        << error;
    LogLines log;
    MqttSettings settings = settings_for(broker, dir);
    settings.refresh = std::chrono::minutes(10);
    const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return s.connected; }))
        << log.all();

    // Every state topic of a record, and the line's.
    const std::size_t kAll = record_state(TopicLayout(kPrefix, "homeassistant"), {}).size() + 1;
    const auto take = [&](std::size_t count) {
        std::vector<Received> messages;
        while (messages.size() < count) {
            const std::optional<Received> m = subscriber.next(patience());
            if (!m) break;
            messages.push_back(*m);
        }
        return messages;
    };
    const auto topics_of = [](const std::vector<Received>& messages) {
        std::vector<std::string> topics;
        for (const Received& m : messages) topics.push_back(m.topic);
        return topics;
    };

    Vorlan_Data_t record = round_record(2);
    publisher->publish_round(report(1, record, 0));
    const std::vector<Received> first = take(kAll);
    ASSERT_EQ(first.size(), kAll);
    std::map<std::string, std::string> payloads;
    for (const Received& m : first) payloads[m.topic] = m.payload;
    EXPECT_EQ(payloads.size(), kAll) << "a topic twice";
    EXPECT_EQ(payloads["vorlan/7/value/gen_ua"], R"({"name":"发电UA","value":230})");
    EXPECT_EQ(payloads["vorlan/7/value/gen_freq"], R"({"name":"发电频率L","value":49.9})");
    EXPECT_EQ(payloads["vorlan/7/line"], R"({"quality":100,"state":"ok"})");

    // The same again: nothing. Then one value and one flag change: those two.
    publisher->publish_round(report(2, record, 1000));
    ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) {
        return s.rounds == 2 && s.queued == 0;
    })) << describe(publisher->status());
    set_word(record, VORLAN_FIELD(gen_ua), 231);
    record.common_alarm = 1;
    publisher->publish_round(report(3, record, 2000));
    const std::vector<Received> changed = take(2);
    EXPECT_EQ(topics_of(changed),
              (std::vector<std::string>{"vorlan/7/value/gen_ua", "vorlan/7/alarm/common_alarm"}));
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].payload, R"({"name":"发电UA","value":231})");
    EXPECT_EQ(json_of(changed[1].payload)["active"].asBool(), true);

    // Ten minutes on by the round's clock, unchanged: every state again.
    publisher->publish_round(report(4, record, 2000 + 10 * 60 * 1000));
    const std::vector<Received> refreshed = take(kAll);
    EXPECT_EQ(refreshed.size(), kAll);
    EXPECT_EQ(topics_of(refreshed), topics_of(first));
}

// Home Assistant takes a value that has not come again within expire_after
// for a stale one: with an expiry, unchanged states go again every third of
// it (by the rounds' clock), and without discovery the expiry means nothing.
TEST(MqttBroker, WithAnExpiryUnchangedStatesGoAgainWithinIt) {
    const struct {
        const char* what;
        bool discovery;
        std::int64_t again_ms;  // the first round time at which every state goes again
    } cases[] = {
        {"discovery with a 9 s expiry", true, 3000},
        {"no discovery: the refresh period only", false, 10 * 60 * 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MosquittoBroker broker(dir.path(), {});
        std::string error;
        ASSERT_TRUE(broker.start(error)) << error;
        Subscriber subscriber;
        ASSERT_TRUE(subscriber.start(broker, {std::string(kPrefix) + "/value/gen_ua"}, error))
            << error;
        LogLines log;
        MqttSettings settings = settings_for(broker, dir);
        settings.discovery = c.discovery;
        settings.expire_after = std::chrono::seconds(9);
        const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log);
        ASSERT_TRUE(publisher);
        const Vorlan_Data_t record = round_record(1);
        int round = 0;
        std::int64_t delivered = 0;
        // Each round acknowledged before the next is handed over; a round of
        // unchanged states adds none to the queue.
        const auto publish = [&](std::int64_t at_ms) {
            publisher->publish_round(report(++round, record, at_ms));
            ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
                return s.rounds == round && s.queued == 0 && s.snapshot_round == round;
            })) << describe(publisher->status());
            delivered = publisher->status().delivered;
        };
        publish(0);
        ASSERT_TRUE(subscriber.next(patience())) << "the first round's value";
        const std::int64_t first = delivered;
        publish(c.again_ms - 1);
        EXPECT_EQ(delivered, first) << "unchanged, and not due yet";
        publish(c.again_ms);
        EXPECT_GT(delivered, first) << "every state again";
        const std::optional<Received> again = subscriber.next(patience());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->payload, R"({"name":"发电UA","value":229})");
    }
}

// Reads discovery configurations off `subscriber` until `count` topics are in.
std::map<std::string, Json::Value> take_configs(Subscriber& subscriber, std::size_t count,
                                                const LogLines& log) {
    std::map<std::string, Json::Value> configs;
    while (configs.size() < count) {
        const std::optional<Received> m = subscriber.next(patience());
        EXPECT_TRUE(m) << configs.size() << " of " << count << "\n" << log.all();
        if (!m) break;
        configs[m->topic] = json_of(m->payload);
    }
    return configs;
}

// What each configuration says is checked against Home Assistant's rules
// in mqtt_discovery_test.cpp; here, that all of them reach a broker, that
// every entity reads a state topic that is there, and that a Home Assistant
// announcing itself online is told again.
TEST(MqttBroker, DiscoveryReachesTheBrokerAndGoesAgainWhenHomeAssistantIsOnline) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber subscriber;
    ASSERT_TRUE(subscriber.start(broker, {"homeassistant/+/+/+/config"}, error)) << error;
    LogLines log;
    MqttSettings settings = settings_for(broker, dir);
    settings.discovery = true;
    settings.expire_after = std::chrono::seconds(13);
    const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    publisher->publish_round(report(1, round_record(1), 0));

    DiscoveryDevice device;
    device.statistics = true;
    const std::size_t entities =
        discovery_messages(TopicLayout(kPrefix, "homeassistant"), device).size();
    const std::map<std::string, Json::Value> configs = take_configs(subscriber, entities, log);
    ASSERT_EQ(configs.size(), entities);
    std::map<std::string, int> components;
    for (const auto& [topic, config] : configs) {
        SCOPED_TRACE(topic);
        EXPECT_EQ(topic.rfind("homeassistant/", 0), 0u);
        ++components[topic.substr(14, topic.find('/', 14) - 14)];
        EXPECT_EQ(config["device"]["identifiers"][0].asString(), "vorlan_7");
        EXPECT_EQ(config["device"]["name"].asString(), "Vorlan 7");
    }
    // 28 values and counters, 4 enumerated states, the line's quality and 3 statistics;
    // 44 flags and the line's connection.
    EXPECT_EQ(components["sensor"], 28 + 4 + 1 + 3);
    EXPECT_EQ(components["binary_sensor"], 44 + 1);
    const Json::Value& ua = configs.at("homeassistant/sensor/vorlan_7/gen_ua/config");
    EXPECT_EQ(ua["state_topic"].asString(), "vorlan/7/value/gen_ua");
    EXPECT_EQ(ua["expire_after"].asInt(), 13);

    // Each entity's state topic carries a retained message the template can
    // read. The round may still be going out when the first subscriber
    // comes, and what it gets live is not marked retained: once every topic
    // has been seen, a second subscriber is sent them all as retained.
    std::set<std::string> state_topics;
    for (const auto& [topic, config] : configs)
        if (config["state_topic"].asString() != "vorlan/7/statistics")  // every N rounds only
            state_topics.insert(config["state_topic"].asString());
    const auto take_states = [&](bool only_retained, std::map<std::string, std::string>& seen) {
        Subscriber states;
        ASSERT_TRUE(states.start(broker, {"vorlan/7/#"}, error)) << error;
        while (seen.size() < state_topics.size() + 2) {  // + status and snapshot
            const std::optional<Received> m = states.next(patience());
            ASSERT_TRUE(m) << seen.size() << " of " << state_topics.size() + 2
                           << (only_retained ? " retained" : " seen");
            if (m->retained || !only_retained) seen[m->topic] = m->payload;
        }
    };
    std::map<std::string, std::string> seen, retained;
    take_states(false, seen);
    if (HasFatalFailure()) return;
    take_states(true, retained);
    if (HasFatalFailure()) return;
    for (const std::string& state_topic : state_topics) {
        SCOPED_TRACE(state_topic);
        ASSERT_EQ(retained.count(state_topic), 1u);
        EXPECT_TRUE(json_of(retained[state_topic]).isObject());
    }

    // Home Assistant restarted: every configuration again, as it was. Its
    // status is not retained, as Home Assistant sends it.
    mosquitto_pub(broker, dir, "homeassistant/status", "online");
    const std::map<std::string, Json::Value> again = take_configs(subscriber, entities, log);
    EXPECT_EQ(again, configs);
    // Anything else there asks for nothing.
    mosquitto_pub(broker, dir, "homeassistant/status", "offline");
    publisher->publish_round(report(2, round_record(2), 1000));
    ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) {
        return s.rounds == 2 && s.queued == 0 && s.snapshot_round == 2;
    })) << describe(publisher->status());
    Subscriber late;
    ASSERT_TRUE(late.start(broker, {"homeassistant/+/+/+/config"}, error)) << error;
    EXPECT_EQ(take_configs(late, entities, log), configs) << "retained, once each";
    EXPECT_FALSE(subscriber.next(std::chrono::steady_clock::now()))
        << "no configuration sent again for \"offline\"";
}

// Event numbers (at_ms offsets) as the subscriber saw them, and the seq of each.
struct Seen {
    // Runs in parallel with `seqs`: the same index is the same message, duplicates included.
    std::vector<int> numbers;
    std::vector<std::int64_t> seqs;
    std::vector<Json::Value> others;  // what was no test event
};

Seen events_seen(const std::vector<Received>& messages) {
    Seen seen;
    for (const Received& m : messages) {
        const Json::Value json = json_of(m.payload);
        if (json["kind"].asString() != "alarm_set" && json["kind"].asString() != "alarm_cleared") {
            seen.others.push_back(json);
            continue;
        }
        seen.numbers.push_back(static_cast<int>(json["at_ms"].asInt64() - 1'709'773'502'000));
        seen.seqs.push_back(json["seq"].asInt64());
    }
    return seen;
}

// Starts a broker that keeps its sessions on disk, and mosquitto_sub on the
// event topic in a persistent session: what the publisher delivers while the
// subscriber is still reconnecting to a restarted broker waits for it there.
bool watch_events(MosquittoBroker& broker, Subscriber& watcher, const std::string& session,
                  std::string& error) {
    // The broker has to be up first, since the subscriber waits for the broker's log to confirm
    // it. With a count of 0 it goes on receiving until it is ended.
    return broker.start(error) &&
           watcher.start(broker, {std::string(kPrefix) + "/event"}, error, {session, 0});
}

TEST(MqttBroker, ABrokerOutageLosesNoEventAndKeepsTheirOrderAlsoAcrossARestart) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {true, std::nullopt, false});
    Subscriber subscriber;
    std::string error;
    ASSERT_TRUE(watch_events(broker, subscriber, "outage-watcher", error)) << error;

    constexpr int kBefore = 10, kDown = 30, kDownAfterRestart = 20;
    constexpr int kAll = kBefore + kDown + kDownAfterRestart;
    LogLines log;
    const MqttSettings settings = settings_for(broker, dir);
    auto publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return s.connected; }));
    int n = 0;
    while (n < kBefore) publisher->publish_event(test_event(++n));
    ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
        return s.delivered == kBefore;
    })) << describe(publisher->status());

    broker.stop();
    ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return !s.connected; }));
    while (n < kBefore + kDown) publisher->publish_event(test_event(++n));
    ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
        return s.queued == kDown;
    })) << describe(publisher->status());

    // The publisher ends while the broker is away, and another starts on the store.
    publisher.reset();
    publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    while (n < kAll) publisher->publish_event(test_event(++n));
    // Tried and failed a few times, at growing delays: the reconnecting of
    // a long outage, only shorter.
    ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
        return s.queued == kDown + kDownAfterRestart && s.failed_attempts >= 3;
    })) << describe(publisher->status());
    const PublisherStatus down = publisher->status();

    ASSERT_TRUE(broker.start(error)) << error;
    const std::vector<Received> messages = subscriber.until(
        [&](const Received& m) {
            return json_of(m.payload)["at_ms"].asInt64() == 1'709'773'502'000 + kAll;
        },
        patience());
    ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
        return s.connected && s.queued == 0 && s.delivered == kDown + kDownAfterRestart;
    })) << describe(publisher->status());

    const Seen seen = events_seen(messages);
    EXPECT_TRUE(seen.others.empty());
    // In order of first arrival, each once: a copy may come when an
    // acknowledgement was lost as the broker stopped (QoS 1), and is
    // known by its seq.
    std::vector<int> first;
    std::set<int> distinct;
    std::int64_t last_seq = 0;
    for (std::size_t i = 0; i < seen.numbers.size(); ++i) {
        if (!distinct.insert(seen.numbers[i]).second) continue;
        first.push_back(seen.numbers[i]);
        EXPECT_GT(seen.seqs[i], last_seq) << "event " << seen.numbers[i];
        last_seq = seen.seqs[i];
    }
    std::vector<int> expected(kAll);
    for (int i = 0; i < kAll; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(first, expected);
    std::cout << "outage: " << kDown + kDownAfterRestart << " events queued while the broker was"
              << " away (" << kDownAfterRestart << " after a restart of the publisher), "
              << down.queued << " on disk when it returned; " << first.size() << " of " << kAll
              << " delivered in order, " << seen.numbers.size() - first.size() << " duplicates\n";
    EXPECT_NE(log.all().find("cannot connect to " + broker.url()), std::string::npos) << log.all();
}

// The client library sends again, on the new connection, what it had in
// flight when the broker died; what came while the broker was away must not
// overtake it there, nor go twice. Fewer in flight than the client sends at
// once leave it room to send what it is handed at once; more fill it.
TEST(MqttBroker, WhatWasInFlightWhenTheBrokerDiedGoesAgainFirstAndIsAcknowledged) {
    const struct {
        int in_flight;
        int while_away;
    } cases[] = {{3, 12}, {20, 0}, {40, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in_flight) + " in flight, " + std::to_string(c.while_away) +
                     " while away");
        TempDir dir;
        MosquittoBroker broker(dir.path(), {});
        std::string error;
        ASSERT_TRUE(broker.start(error)) << error;
        LogLines log;
        const std::unique_ptr<MqttPublisher> publisher =
            start_publisher(settings_for(broker, dir), log);
        ASSERT_TRUE(publisher);
        ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return s.connected; }));

        // Frozen, the broker takes the messages into its socket and answers nothing.
        const int all = c.in_flight + c.while_away;
        broker.freeze();
        int n = 0;
        while (n < c.in_flight) publisher->publish_event(test_event(++n));
        ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
            return s.in_flight == c.in_flight;
        })) << describe(publisher->status());
        broker.kill_now();
        ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return !s.connected; }));
        while (n < all) publisher->publish_event(test_event(++n));
        ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
            return s.queued == all;
        })) << describe(publisher->status());
        const std::size_t before = broker.log().size();
        ASSERT_TRUE(broker.start(error)) << error;

        ASSERT_TRUE(wait_status(*publisher,
                                [&](const PublisherStatus& s) {
                                    return s.connected && s.delivered == all && s.queued == 0 &&
                                           s.in_flight == 0;
                                }))
            << describe(publisher->status()) << "\n"
            << log.all();
        // The new broker got each of them once, in the order they were
        // handed to the client (its message ids count up).
        const std::string since = broker.log().substr(before);
        const std::regex received(std::string("Received PUBLISH from ") + kPublisherId +
                                  R"( \(d[01], q1, r[01], m([0-9]+), 'vorlan/7/event')");
        std::vector<int> mids;
        for (auto it = std::sregex_iterator(since.begin(), since.end(), received);
             it != std::sregex_iterator(); ++it)
            mids.push_back(std::stoi((*it)[1]));
        EXPECT_EQ(mids.size(), static_cast<std::size_t>(all)) << since;
        EXPECT_TRUE(std::is_sorted(mids.begin(), mids.end()) &&
                    std::adjacent_find(mids.begin(), mids.end()) == mids.end())
            << "what came while away went out before what was in flight\n"
            << since;
    }
}

TEST(MqttBroker, AFullQueueDropsTheOldestAndCountsThemInANotice) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {true, std::nullopt, false});
    Subscriber subscriber;
    std::string error;
    ASSERT_TRUE(watch_events(broker, subscriber, "overflow-watcher", error)) << error;
    broker.stop();

    LogLines log;
    MqttSettings settings = settings_for(broker, dir);
    settings.queue_limit = 2 * kInFlightMax;
    const int limit = static_cast<int>(settings.queue_limit);
    const int events = limit + 22;
    const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log);
    ASSERT_TRUE(publisher);
    for (int n = 1; n <= events; ++n) publisher->publish_event(test_event(n));
    // The notice takes the place of one message more.
    const int dropped = events - (limit - 1);
    ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
        return s.events == events && s.queued == limit;
    })) << describe(publisher->status());
    EXPECT_EQ(publisher->status().dropped, dropped);
    EXPECT_NE(log.all().find("the queue is full (" + std::to_string(limit) + " messages)"),
              std::string::npos)
        << log.all();

    ASSERT_TRUE(broker.start(error)) << error;
    const std::vector<Received> messages = subscriber.until(
        [&](const Received& m) {
            return json_of(m.payload)["at_ms"].asInt64() == 1'709'773'502'000 + events;
        },
        patience());
    const Seen seen = events_seen(messages);
    ASSERT_EQ(seen.others.size(), 1u);
    EXPECT_EQ(seen.others[0]["kind"].asString(), "messages_dropped");
    EXPECT_EQ(seen.others[0]["lost"].asInt(), dropped);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(json_of(messages[0].payload)["kind"].asString(), "messages_dropped")
        << "the notice stands where the dropped ones were";
    std::vector<int> expected;
    for (int n = dropped + 1; n <= events; ++n) expected.push_back(n);
    EXPECT_EQ(seen.numbers, expected);
}

TEST(MqttBroker, TheLastWillSaysOfflineWhenThePublisherIsKilled) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber subscriber;
    ASSERT_TRUE(subscriber.start(broker, {std::string(kPrefix) + "/status"}, error)) << error;

    ChildLines child;
    // The child runs as a program of its own because the will needs a publisher that dies without
    // running any of its closing code.
    ASSERT_TRUE(
        child.start({VORLAN_MQTT_WILL_CHILD, broker.url(), "will-child", dir.file("h.db")}, error))
        << error;
    const std::optional<std::string> said = child.next_line(patience());
    // The child prints this after its status says connected, so the broker already holds its will.
    ASSERT_EQ(said, std::optional<std::string>("connected"));
    const std::vector<Received> online =
        subscriber.until([](const Received& m) { return m.payload == "online"; }, patience());
    // The deadline also ends the collecting, so the list may be empty or end in something else;
    // both are checked before the kill.
    ASSERT_FALSE(online.empty());
    ASSERT_EQ(online.back().payload, "online");

    // The system closes the dead process's socket, and no DISCONNECT was sent on it: that is when
    // a broker publishes the will.
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    child.kill_now();  // reaped
    const std::optional<Received> will = subscriber.next(patience());
    ASSERT_TRUE(will);
    EXPECT_EQ(will->payload, "offline");
    // And it stays so for whoever asks later.
    Subscriber later;
    // Subscribes after the death, so it can get "offline" as a retained message and in no other
    // way.
    ASSERT_TRUE(later.start(broker, {std::string(kPrefix) + "/status"}, error, {"", 1})) << error;
    const std::optional<Received> kept = later.next(patience());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retained);
    EXPECT_EQ(kept->payload, "offline");
    EXPECT_NE(broker.log().find("will-child"), std::string::npos);
}

TEST(MqttBroker, StatusFollowsTheLineAndSaysOfflineAtTheEnd) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    Subscriber subscriber;
    ASSERT_TRUE(subscriber.start(
        broker, {std::string(kPrefix) + "/status", std::string(kPrefix) + "/line"}, error))
        << error;
    LogLines log;
    auto publisher = start_publisher(settings_for(broker, dir), log);
    ASSERT_TRUE(publisher);
    // Looks at the topic too, because the subscriber receives the line's messages on the same
    // stream.
    const auto status_is = [](const char* payload) {
        return [payload](const Received& m) {
            return m.topic == "vorlan/7/status" && m.payload == payload;
        };
    };
    ASSERT_FALSE(subscriber.until(status_is("online"), patience()).empty());

    publisher->publish_round(report(1, round_record(1), 0));
    // A round that broke with every request unanswered: 22 of 44 answered.
    publisher->publish_line({22, 22, 0});
    // 22 answered of 44 is a quality of 50, and the state is still "ok": unanswered requests alone
    // do not make the line lost, the event below does. Messages from the round before are passed
    // over while waiting.
    std::vector<Received> seen = subscriber.until(
        [](const Received& m) { return m.payload == R"({"quality":50,"state":"ok"})"; },
        patience());
    ASSERT_FALSE(seen.empty());
    HistoryEvent lost;
    lost.kind = EventKind::line_lost;
    lost.at_ms = 1'709'773'600'000;
    lost.length_ms = 10'000;
    publisher->publish_event(lost);
    seen = subscriber.until(status_is("offline"), patience());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().payload, "offline");
    // The waits stand in the order the messages are sent. Each one uses up what it reads, so a
    // "lost" on the line that came before the offline status would be gone by now and this wait
    // would fail.
    seen = subscriber.until(
        [](const Received& m) {
            return m.topic == "vorlan/7/line" && m.payload.find("\"lost\"") != std::string::npos;
        },
        patience());
    ASSERT_FALSE(seen.empty());

    HistoryEvent restored = lost;
    restored.kind = EventKind::line_restored;
    publisher->publish_event(restored);
    seen = subscriber.until(status_is("online"), patience());
    ASSERT_FALSE(seen.empty());

    // Ended on purpose, it says so itself and leaves with a DISCONNECT: no will.
    publisher.reset();
    // The same text as the will would give, so the DISCONNECT in the broker's log is what shows
    // that the publisher ended the connection itself. On a DISCONNECT the broker discards the
    // will.
    seen = subscriber.until(status_is("offline"), patience());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(
        broker.wait_for_log(std::string("Received DISCONNECT from ") + kPublisherId, patience()));
}

TEST(MqttBroker, WritesAreNotEvenSubscribedUnlessAllowed) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    const std::string subscribed = std::string(kPublisherId) + " 1 vorlan/7/write";

    std::mutex mutex;
    std::vector<std::pair<unsigned, unsigned>> handled;
    std::vector<std::thread> writers;
    MqttPublisher::Hooks hooks;
    hooks.write = [&](const WriteRequest& request, MqttPublisher::WriteDone done) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            handled.emplace_back(request.address, request.value);
        }
        // As the host would: the outcome comes later, from another thread.
        std::lock_guard<std::mutex> lock(mutex);
        writers.emplace_back([done, request] {
            done({request.address == 41 ? "not confirmed" : "confirmed", ""});
        });
    };
    const auto join_writers = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::thread& t : writers) t.join();
        writers.clear();
    };
    LogLines log;
    {
        const std::unique_ptr<MqttPublisher> publisher =
            start_publisher(settings_for(broker, dir), log, hooks);
        ASSERT_TRUE(publisher);
        ASSERT_TRUE(wait_status(*publisher, [](const PublisherStatus& s) { return s.connected; }));
        // The status goes out once the link is up, behind whatever the link
        // subscribes to on connecting: with it in the broker's log, such a
        // subscription would be there too.
        ASSERT_TRUE(broker.wait_for_log(
            std::string("Received PUBLISH from ") + kPublisherId + " (d0, q1, r1, m", patience()))
            << broker.log();
        mosquitto_pub(broker, dir, "vorlan/7/write", R"({"register":40,"value":1500})");
        // mosquitto_pub returned once the broker had taken the message and
        // routed it: to nobody.
        EXPECT_EQ(broker.log().find(subscribed), std::string::npos);
        EXPECT_EQ(broker.log().find(std::string("Sending PUBLISH to ") + kPublisherId +
                                    " (d0, q1, r0, m1, 'vorlan/7/write'"),
                  std::string::npos);
        EXPECT_EQ(publisher->status().writes, 0);
    }
    EXPECT_TRUE(handled.empty());

    Subscriber results;
    ASSERT_TRUE(results.start(broker, {"vorlan/7/write/result"}, error)) << error;
    MqttSettings settings = settings_for(broker, dir);
    settings.allow_write = true;
    const std::unique_ptr<MqttPublisher> publisher = start_publisher(settings, log, hooks);
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(broker.wait_for_log(subscribed, patience())) << broker.log();
    const struct {
        const char* payload;
        bool retain;
        const char* result;
    } cases[] = {
        {R"({"register":40,"value":1500,"id":"a"})", false,
         R"({"id":"a","outcome":"confirmed","register":40,"value":1500})"},
        {R"({"register":41,"value":7})", false,
         R"({"outcome":"not confirmed","register":41,"value":7})"},
        {R"({"register":70000,"value":7,"id":"b"})", false,
         R"({"detail":"\"register\" must be an integer from 0 to 65535","id":"b","outcome":"invalid"})"},
        {"40=1500", false, R"({"detail":"not JSON, or a key given twice","outcome":"invalid"})"},
        // A retained write is carried out when it comes live...
        {R"({"register":42,"value":1})", true,
         R"({"outcome":"confirmed","register":42,"value":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        mosquitto_pub(broker, dir, "vorlan/7/write", c.payload, c.retain);
        const std::optional<Received> result = results.next(patience());
        ASSERT_TRUE(result) << log.all();
        EXPECT_EQ(result->payload, c.result);
    }
    // ...but never again when the broker hands it to the next subscription.
    // Another host, with a store of its own: two publishers on one queue
    // would both send what it holds.
    settings.client_id = "publisher-again";
    settings.store_path = dir.file("again.db");
    const std::unique_ptr<MqttPublisher> again = start_publisher(settings, log, hooks);
    ASSERT_TRUE(again);
    const std::optional<Received> replay = results.next(patience());
    ASSERT_TRUE(replay) << log.all();
    EXPECT_EQ(
        replay->payload,
        R"({"detail":"a retained message: send a write live, not retained","outcome":"invalid"})");
    join_writers();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(handled, (std::vector<std::pair<unsigned, unsigned>>{{40, 1500}, {41, 7}, {42, 1}}));
}

// A TCP listener that never answers: the broker as a firewall that lets the
// connection through and drops what comes after.
class SilentListener {
public:
    // Port 0 in the address lets the system pick a free one, which getsockname then reads back. If
    // a step fails the port stays 0, and the test checks for that.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // Nobody calls accept: the system completes the connection from the listen queue by
        // itself, so a client gets connected and then waits for an answer that never comes.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    // The descriptor has one owner; a copy would close it a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(MqttBroker, ABrokerThatRefusesOrSaysNothingNeverHoldsUpTheRoundLoop) {
    TempDir dir;
    const MqttCredentials account{"genset", "s3cr3t-pw"};
    MosquittoBroker broker(dir.path(), {false, account, false});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);

    const struct {
        const char* name;
        std::optional<MqttCredentials> credentials;
        bool silent;
        bool connects;
        const char* error;
    } cases[] = {
        {"right credentials", account, false, true, ""},
        {"wrong password", MqttCredentials{"genset", "s3cr3t-typo"}, false, false,
         "not authorised"},
        {"no credentials", std::nullopt, false, false, "not authorised"},
        {"a broker that never answers", std::nullopt, true, false, ""},
    };
    int store = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        std::unique_ptr<MqttPublisher> publisher;
        MqttSettings used;
        ASSERT_NO_FATAL_FAILURE(start_case_publisher(
            broker, dir, ++store, log,
            [&](MqttSettings& settings) {
                settings.credentials = c.credentials;
                if (c.silent) settings.broker.port = silent.port();
                // Every pause between attempts a second long, so that the
                // bound below leaves a loaded machine room.
                settings.reconnect_min = settings.reconnect_max;
                used = settings;
            },
            !c.silent, publisher));

        // The round loop goes on at its pace whatever the broker does. A
        // call that waited for the link would wait out one of its waits: the
        // pause before the next attempt after a refusal, or the CONNACK of a
        // silent broker until the keep-alive gives up. Half the shorter is
        // far beyond a copy under a mutex, and short of either.
        const auto bound =
            std::min<std::chrono::nanoseconds>(used.reconnect_min, used.keepalive) / 2;
        constexpr int kRounds = 50;
        std::chrono::nanoseconds longest{0};
        for (int n = 1; n <= kRounds; ++n) {
            const auto before = std::chrono::steady_clock::now();
            publisher->publish_round(report(n, round_record(n % 7), n * 1000));
            publisher->publish_event(test_event(n));
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
        }
        const auto longest_us = std::chrono::duration_cast<std::chrono::microseconds>(longest);
        EXPECT_LT(longest, bound) << "a hand-off took " << longest_us.count() << " us";
        ASSERT_TRUE(wait_status(*publisher, [&](const PublisherStatus& s) {
            return s.events == kRounds && (c.connects ? s.queued == 0 : s.queued >= kRounds);
        })) << describe(publisher->status());
        const PublisherStatus status = publisher->status();
        EXPECT_EQ(status.connected, c.connects) << describe(status);
        std::cout << c.name << ": " << kRounds << " rounds handed over, the longest call "
                  << longest_us.count() << " us; " << describe(status) << "\n";
        if (*c.error) {
            EXPECT_NE(status.last_error.find(c.error), std::string::npos) << describe(status);
            EXPECT_NE(log.all().find("cannot connect to " + broker.url() + " (refused: "),
                      std::string::npos)
                << log.all();
            EXPECT_NE(log.all().find("(check the user and password)"), std::string::npos);
        }
        EXPECT_EQ(log.all().find("s3cr3t"), std::string::npos) << log.all();
        EXPECT_EQ(status.last_error.find("s3cr3t"), std::string::npos);
    }
}

TEST(MqttBroker, TlsChecksTheBrokersCertificateAndName) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {false, std::nullopt, true});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;

    // The cases differ in the CA file alone, so the second can fail for no other reason than the
    // broker's certificate not being signed by that CA.
    const struct {
        const char* name;
        std::string ca_file;
        bool connects;
    } cases[] = {
        {"the broker's CA", broker.ca_file(), true},
        {"another CA", broker.other_ca_file(), false},
    };
    int store = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        std::unique_ptr<MqttPublisher> publisher;
        ASSERT_NO_FATAL_FAILURE(start_case_publisher(
            broker, dir, ++store, log,
            [&](MqttSettings& settings) { settings.ca_file = c.ca_file; }, true, publisher));
        const PublisherStatus status = publisher->status();
        EXPECT_EQ(status.connected, c.connects) << describe(status) << "\n" << log.all();
        if (c.connects) {
            Subscriber subscriber;
            ASSERT_TRUE(
                subscriber.start(broker, {std::string(kPrefix) + "/status"}, error, {"", 1}))
                << error;
            // Being connected is not taken on the status alone: an independent client finds the
            // publisher's retained message at the broker.
            const std::optional<Received> online = subscriber.next(patience());
            ASSERT_TRUE(online);
            EXPECT_EQ(online->payload, "online");
        } else {
            // The wording of the TLS library, passed on in the last error. It tells a refused
            // certificate from a broker that could not be reached.
            EXPECT_NE(status.last_error.find("certificate verify failed"), std::string::npos)
                << describe(status);
        }
    }
    LogLines log;
    MqttSettings settings = settings_for(broker, dir);
    settings.ca_file = dir.file("missing-ca.crt");
    MqttPublisher::Hooks hooks;
    hooks.log = log.hook();
    // A CA file that cannot be read fails the start at once, with no publisher and no retrying.
    // start_publisher is not used here, because it would count the expected null as a failure.
    EXPECT_FALSE(MqttPublisher::start(settings, hooks, error));
    EXPECT_EQ(error, "mqtt: CA file " + settings.ca_file + ": cannot be read");
}

}  // namespace
