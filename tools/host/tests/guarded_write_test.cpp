// Writes from the command line, the console and the broker against the real
// host: the guard's refusals as each source meets them, and every write on
// record in the store, in `history events` and on the event topic.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/value.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/JsonExpect.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/Subscriber.h"
#include "tests/support/TempDir.h"
#include "tools/history/HistoryStore.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/tests/HostChild.h"

namespace {

std::string timeout() { return std::to_string(kTestTimeout.count()); }

// Reads the host's lines until one so far contains `text`, whichever order
// the host's threads said them in; false at the end of its output.
bool has_said(HostChild& host, const std::string& text) {
    while (host.said().find(text) == std::string::npos)
        if (!host.wait_for("")) return false;
    return true;
}

std::vector<HistoryEvent> writes_in(const std::string& store_path) {
    HistoryStore store;
    std::vector<HistoryEvent> writes;
    const StoreResult opened = store.open(store_path, HistoryStore::Mode::read);
    EXPECT_TRUE(opened.ok()) << opened.message;
    if (!opened.ok()) return writes;
    EXPECT_TRUE(store
                    .read_events({},
                                 [&](const HistoryEvent& event) {
                                     if (event.kind == EventKind::register_write)
                                         writes.push_back(event);
                                     return true;
                                 })
                    .ok());
    return writes;
}

// `simulate` with the console and the broker, both allowed to write or
// neither, register 40 listed for remote writes; its history in `store`.
class RemoteHost {
public:
    RemoteHost(const TempDir& dir, const MosquittoBroker& broker, const std::string& name,
               bool allowed, std::vector<std::string> sim_faults) {
        config_ = dir.file(name + ".json");
        std::ofstream(config_) << R"({"benchHost": {"remoteWritable": [40]}})";
        store_ = dir.file(name + ".db");
        prefix_ = "site/" + name;
        std::vector<std::string> args = {
            "simulate",   "--sim",         VORLAN_SIM_PATH, "--interval",       "0.05",
            "--timeout",  timeout(),       "--plugin",      VORLAN_PLUGIN_PATH, "--config",
            config_,      "--history",     store_,          "--no-confirm",     "--mqtt",
            broker.url(), "--mqtt-prefix", prefix_,         "--http",           "0"};
        if (allowed) args.insert(args.end(), {"--allow-write", "--mqtt-allow-write"});
        args.insert(args.end(), sim_faults.begin(), sim_faults.end());
        std::string error;
        if (!host_.start(args, error)) {
            ADD_FAILURE() << error;
            return;
        }
        for (const char* line : {"live console at", "writes need the token", "mqtt: connected"}) {
            if (!allowed && line != std::string("live console at")) continue;
            if (!has_said(host_, line)) ADD_FAILURE() << "no '" << line << "': " << host_.said();
        }
        std::smatch m;
        const std::string said = host_.said();
        if (std::regex_search(said, m, std::regex(R"(live console at http://[0-9.]+:([0-9]+)/)")))
            port_ = std::stoi(m[1]);
        if (std::regex_search(said, m, std::regex(R"(writes need the token ([0-9a-f]+))")))
            token_ = m[1];
    }

    HostChild& child() { return host_; }
    const std::string& store() const { return store_; }
    const std::string& prefix() const { return prefix_; }

    // The console's answer to a write of 7 to `address`.
    httplib::Result console_write(int address) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        const httplib::Headers headers{{"X-Write-Token", token_}};
        return client.Post("/api/write", headers,
                           "register=" + std::to_string(address) + "&value=7",
                           "application/x-www-form-urlencoded");
    }

private:
    HostChild host_;
    std::string config_, store_, prefix_, token_;
    int port_ = 0;
};

TEST(GuardedWrite, EachSourceMeetsItsChecksAndEveryWriteIsOnRecord) {
    TempDir dir;
    MosquittoBroker broker(dir.path(), {});
    std::string error;
    ASSERT_TRUE(broker.start(error)) << error;

    // Healthy: rounds complete. Starved: every request faulted, so no round
    // ever completes and the controller's state is never known.
    RemoteHost healthy(dir, broker, "healthy", true, {});
    RemoteHost starved(dir, broker, "starved", true, {"--fault-rate", "1"});
    RemoteHost closed(dir, broker, "closed", false, {});
    ASSERT_TRUE(has_said(healthy.child(), "completed")) << healthy.child().said();

    Subscriber results, events;
    ASSERT_TRUE(results.start(broker, {"site/+/write/result"}, error)) << error;
    ASSERT_TRUE(events.start(broker, {healthy.prefix() + "/event"}, error)) << error;

    enum class Source { console, mqtt };
    struct Case {
        RemoteHost& host;
        Source source;
        int address;
        const char* outcome;
        const char* detail;  // a part of it; empty: none
    };
    const Case cases[] = {
        {healthy, Source::console, 40, "confirmed", ""},
        {healthy, Source::console, 41, "refused", "register 41 may not be written remotely"},
        {healthy, Source::mqtt, 40, "confirmed", ""},
        {healthy, Source::mqtt, 41, "refused", "register 41 may not be written remotely"},
        {starved, Source::console, 40, "refused", "no round has completed yet"},
        {starved, Source::console, 41, "refused", "register 41 may not be written remotely"},
        {starved, Source::mqtt, 40, "refused", "no round has completed yet"},
        {starved, Source::mqtt, 41, "refused", "register 41 may not be written remotely"},
    };
    int id = 0;
    for (const Case& c : cases) {
        const std::string what = c.host.prefix() +
                                 (c.source == Source::console ? " console " : " mqtt ") +
                                 std::to_string(c.address);
        SCOPED_TRACE(what);
        if (c.source == Source::console) {
            const httplib::Result r = c.host.console_write(c.address);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, std::string(c.outcome) == "confirmed" ? 200 : 403) << r->body;
            EXPECT_NE(r->body.find(std::string(": ") + c.outcome), std::string::npos) << r->body;
            EXPECT_NE(r->body.find(c.detail), std::string::npos) << r->body;
            continue;
        }
        const std::string job = "job-" + std::to_string(++id);
        ASSERT_TRUE(mosquitto_pub(
            broker, c.host.prefix() + "/write",
            R"({"register":)" + std::to_string(c.address) + R"(,"value":7,"id":")" + job + "\"}",
            false, dir.file("pub.out"), error))
            << error;
        const std::optional<Received> result = results.next(patience());
        ASSERT_TRUE(result);
        const Json::Value json = json_of(result->payload);
        EXPECT_EQ(json["id"].asString(), job) << result->payload;
        EXPECT_EQ(json["outcome"].asString(), c.outcome) << result->payload;
        EXPECT_NE(json["detail"].asString().find(c.detail), std::string::npos) << result->payload;
    }
    // Without the flags the console is read-only: a write is turned away at
    // the door, before any check of the register, and is no write on record.
    const httplib::Result turned_away = closed.console_write(40);
    ASSERT_TRUE(turned_away);
    EXPECT_EQ(turned_away->status, 403) << turned_away->body;
    EXPECT_NE(turned_away->body.find("read-only"), std::string::npos) << turned_away->body;

    // The healthy host's four writes reach the event topic like any event.
    int on_topic = 0;
    for (const Received& message : events.until(
             [&](const Received& m) {
                 on_topic += json_of(m.payload)["kind"].asString() == "register_write";
                 return on_topic == 4;
             },
             patience()))
        (void)message;
    EXPECT_EQ(on_topic, 4);

    // The starved host's rounds fail, which its status tells once one has.
    ASSERT_TRUE(has_said(starved.child(), "not completed")) << starved.child().said();
    for (const auto& [host, code] : {std::pair{&healthy, 0}, {&starved, 1}, {&closed, 0}}) {
        const int status = host->child().interrupt();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << host->child().said();
    }
    // Each write once, in the order made, with where it came from.
    for (RemoteHost* host : {&healthy, &starved}) {
        SCOPED_TRACE(host->prefix());
        const std::vector<HistoryEvent> stored = writes_in(host->store());
        std::vector<const Case*> made;
        for (const Case& c : cases)
            if (&c.host == host) made.push_back(&c);
        ASSERT_EQ(stored.size(), made.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            ASSERT_TRUE(stored[i].write);
            const WriteRecord& w = *stored[i].write;
            const std::string from = made[i]->source == Source::console
                                         ? "console 127.0.0.1:"
                                         : "mqtt " + host->prefix() + "/write id job-";
            EXPECT_EQ(w.source.rfind(from, 0), 0u) << w.source;
            EXPECT_EQ(w.address, made[i]->address);
            EXPECT_EQ(w.values, std::vector<std::uint16_t>{7});
            EXPECT_EQ(w.outcome, made[i]->outcome);
            EXPECT_NE(w.detail.find(made[i]->detail), std::string::npos) << w.detail;
            ASSERT_TRUE(stored[i].confirmed_ms);
            EXPECT_LE(stored[i].at_ms, *stored[i].confirmed_ms);
        }
    }
    EXPECT_TRUE(writes_in(closed.store()).empty());

    // And `history events` tells them as lines for a person.
    const HostRun listed = run_host({"history", "events", healthy.store()});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("register write from console 127.0.0.1:"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(": register 41 = 7: refused: register 41 may not be written "
                              "remotely"),
              std::string::npos)
        << listed.out;
}

// The command line is the operator's own: not held to the remote list, but
// it polls a round first and writes only when that round completed.
TEST(GuardedWrite, TheCommandLinePollsARoundFirstAndIsNotHeldToTheRemoteList) {
    struct Case {
        const char* what;
        std::vector<std::string> sim_args;
        const char* line;
        int exit_code;
    };
    const Case cases[] = {
        {"an unlisted register, the round completed", {}, "register 41 = 7: confirmed", 0},
        {"no round completes",
         {"--fault-rate", "1"},
         "register 41 = 7: refused: no round has completed yet: the controller's state is not "
         "known",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Simulator sim(c.sim_args);
        const HostRun run =
            run_host({"write", "--device", sim.pty(), "--timeout", timeout(), "--plugin",
                      VORLAN_PLUGIN_PATH, "--history", dir.file("h.db"), "41=7"});
        EXPECT_EQ(run.out, std::string(c.line) + "\n") << run.err;
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        const std::vector<HistoryEvent> stored = writes_in(dir.file("h.db"));
        ASSERT_EQ(stored.size(), 1u);
        ASSERT_TRUE(stored[0].write);
        EXPECT_EQ(stored[0].write->source, "command line");
        EXPECT_EQ(c.line,
                  written_text(41, {7}) + ": " + stored[0].write->outcome +
                      (stored[0].write->detail.empty() ? "" : ": " + stored[0].write->detail));
    }
}

}  // namespace
