// --notify against a receiver on 127.0.0.1 that the test serves itself with
// the HTTP library: away, answering 500, and a host killed and started again
// on the same store. Whatever happens, every stored event reaches the
// receiver or still waits in the store, and a copy comes only under the id
// of the event it copies.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/value.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/JsonExpect.h"
#include "tests/support/MosquittoBroker.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/history/HistoryStore.h"
#include "tools/history/OutboundQueue.h"
#include "tools/host/bridges/Notifier.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/tests/HostChild.h"
#include "tools/mqtt/EventMessages.h"

namespace {

// The bare count of kTestTimeout, since a command line argument has to be text; host_args passes
// it after --timeout.
std::string timeout() { return std::to_string(kTestTimeout.count()); }

// A receiver of posted events that records every post and answers 500 to
// the first `failing` of them.
class Receiver {
public:
    // One request together with the answer it was given. The status is stored at arrival, so
    // refused and accepted posts can still be told apart after the receiver has stopped.
    struct Post {
        int status = 0;
        std::string key;  // the Idempotency-Key header
        std::string body;
    };

    // A failed ASSERT leaves a test early, and destroying a std::thread that is still joinable
    // ends the whole program, so the destructor has to stop and join as well.
    ~Receiver() { stop(); }

    // On `port` of 127.0.0.1, or any free one for 0; over TLS with the
    // server certificate of `tls_dir` when one is given.
    bool start(int port, int failing, const std::string& tls_dir = {}) {
        // Set before the serving thread exists, so this write needs no lock; afterwards the
        // handler changes it under mutex_.
        failing_ = failing;
        if (tls_dir.empty())
            server_ = std::make_unique<httplib::Server>();
        else
            server_ = std::make_unique<httplib::SSLServer>((tls_dir + "/server.crt").c_str(),
                                                           (tls_dir + "/server.key").c_str());
        // The handler runs on the library's threads. One lock covers choosing the status, counting
        // down and recording, so posts_ is in the order the answers were chosen: with `failing` 3,
        // exactly entries 0 to 2 carry 500. The outage test relies on that.
        server_->Post("/hook",
                      [this](const httplib::Request& request, httplib::Response& response) {
                          std::lock_guard<std::mutex> lock(mutex_);
                          // The status is chosen before the countdown: at failing_ 1 this post
                          // still gets 500, the count drops to 0, and the next post gets 200.
                          Post post{failing_ > 0 ? 500 : 200,
                                    request.get_header_value("Idempotency-Key"), request.body};
                          if (failing_ > 0) --failing_;
                          posts_.push_back(post);
                          response.status = post.status;
                      });
        // The two calls report differently: one returns the port it found or a negative number,
        // the other a bool. Both are brought to a port or -1, so one test below covers either
        // failure.
        port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                          : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
        if (port_ <= 0) return false;
        // The thread uses server_ through `this`, so server_ must not be reset until the thread
        // has been joined.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // A stop before it listens would be lost, and the listening go on.
        return wait_until([this] { return server_->is_running(); },
                          std::chrono::steady_clock::now() + kHangGuard);
    }
    // The order matters: stopping makes the listening return, the join waits for that, and only
    // then is the server destroyed. A second call finds no server and no joinable thread and does
    // nothing, so a test may stop the receiver itself before the destructor does. The recorded
    // posts stay readable.
    void stop() {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }
    int port() const { return port_; }
    // Returns a copy made under the lock, so a caller can walk it while the handler goes on
    // appending.
    std::vector<Post> posts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return posts_;
    }
    // The ids answered 200, each once.
    std::size_t accepted() const {
        // A set, because a copy of an event comes under the same id. Posts answered a 200, a 200,
        // b 500 count as 1.
        std::set<std::string> ids;
        for (const Post& post : posts())
            if (post.status == 200) ids.insert(post.key);
        return ids.size();
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    int failing_ = 0;
    std::vector<Post> posts_;
};

std::vector<HistoryEvent> stored_events(const std::string& path) {
    HistoryStore store;
    std::vector<HistoryEvent> events;
    const StoreResult opened = store.open(path, HistoryStore::Mode::read);
    EXPECT_TRUE(opened.ok()) << opened.message;
    // gtest's ASSERT macros work only in functions returning void, so a failed open is recorded by
    // the EXPECT above and an empty list is returned to the caller.
    if (!opened.ok()) return events;
    EXPECT_TRUE(store
                    .read_events({},
                                 [&](const HistoryEvent& event) {
                                     events.push_back(event);
                                     return true;
                                 })
                    .ok());
    return events;
}

// The events still waiting for the receiver, as they wait.
std::vector<std::string> waiting(const std::string& path) {
    OutboundQueue queue;
    std::vector<QueuedMessage> messages;
    // The queue is opened on the same file as the history, under the notifier's own channel.
    const StoreResult opened = queue.open(path, Notifier::kChannel);
    EXPECT_TRUE(opened.ok()) << opened.message;
    std::vector<std::string> payloads;
    if (!opened.ok()) return payloads;
    EXPECT_TRUE(queue.read_after(0, 1'000'000, messages).ok());
    for (const QueuedMessage& m : messages) payloads.push_back(m.payload);
    return payloads;
}

// A posted event as it was queued: without the id and the queue's number.
Json::Value as_queued(const std::string& body) {
    // What remains can be compared as a JSON value with a waiting payload or with event_payload of
    // a stored event, neither of which has these two members.
    Json::Value event = json_of(body);
    event.removeMember("id");
    event.removeMember("seq");
    return event;
}

std::string hook(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/hook"; }

std::vector<std::string> host_args(const TempDir& dir, const std::string& url,
                                   std::vector<std::string> extra) {
    // Each run in one TempDir shares h.db, which is how a later host takes up what an earlier one
    // left. No --rounds is given here: tests that wait for the run to end add it in `extra`, the
    // others interrupt or kill the host.
    std::vector<std::string> args = {
        "simulate",  "--sim",          VORLAN_SIM_PATH, "--plugin", VORLAN_PLUGIN_PATH,
        "--timeout", timeout(),        "--interval",    "0",        "--no-confirm",
        "--history", dir.file("h.db"), "--notify",      url,        "--notify-retry-max",
        "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Each stored event was accepted or is still waiting; nothing was accepted
// that is no stored event; an id stands for one event, and the copies of
// one carry the same body.
void expect_each_event_delivered_or_waiting(const std::string& store, const Receiver& receiver) {
    std::map<std::string, std::string> by_id;
    std::vector<Json::Value> accepted;
    int copies = 0;
    for (const Receiver::Post& post : receiver.posts()) {
        // A post answered 500 delivers nothing; its event must turn up under a later 200 or among
        // the waiting.
        if (post.status != 200) continue;
        EXPECT_EQ(json_of(post.body)["id"].asString(), post.key) << post.body;
        // emplace leaves an existing entry alone, so a later copy is compared with the first body
        // seen under its id. Only that first one goes into `accepted`, which therefore holds one
        // entry per id.
        const auto [it, first] = by_id.emplace(post.key, post.body);
        if (!first) {
            ++copies;
            EXPECT_EQ(it->second, post.body) << "one id, two bodies";
            continue;
        }
        accepted.push_back(as_queued(post.body));
    }
    std::vector<Json::Value> left;
    for (const std::string& payload : waiting(store)) left.push_back(json_of(payload));
    std::size_t found = 0;
    for (const HistoryEvent& event : stored_events(store)) {
        const Json::Value queued = json_of(event_payload(event));
        // A match is used up when found, so stored events with equal content each need an entry of
        // their own. Of two equal events with one accepted and one waiting, the first takes the
        // accepted entry and the second the waiting one; with a single entry the second is
        // reported lost.
        const auto in = [&](std::vector<Json::Value>& list) {
            const auto it = std::find(list.begin(), list.end(), queued);
            if (it == list.end()) return false;
            list.erase(it);
            return true;
        };
        ++found;
        // `accepted` is searched first. An event taken by the receiver but not yet removed when
        // the host was killed is in both lists; its entry in `left` then remains, which is why
        // `left` need not end empty.
        EXPECT_TRUE(in(accepted) || in(left)) << "lost: " << event_payload(event);
    }
    // With an empty store the loop above would check nothing and still pass.
    EXPECT_GT(found, 10u);
    EXPECT_TRUE(accepted.empty()) << accepted.size() << " accepted that are no stored event";
    std::cout << found << " events; " << by_id.size() << " ids accepted, " << copies << " copies; "
              << receiver.posts().size() << " posts in all\n";
}

TEST(NotifyHost, EveryEventReachesTheReceiverOrWaitsThroughAnOutageErrorsAndAKill) {
    TempDir dir;
    // A free port, then nobody on it: the receiver is away for the first run.
    int port = 0;
    {
        Receiver probe;
        ASSERT_TRUE(probe.start(0, 0));
        port = probe.port();
    }
    const HostRun away = run_host(host_args(dir, hook(port), {"--rounds", "30"}));
    EXPECT_EQ(away.exit_code, 0) << "the receiver's absence fails no run\n" << away.err;
    EXPECT_NE(away.err.find("notify: cannot deliver to http://127.0.0.1:"), std::string::npos)
        << away.err;
    // Nothing was delivered in this run, so the queue must hold as many entries as the store has
    // events.
    const std::size_t first_run = stored_events(dir.file("h.db")).size();
    EXPECT_EQ(waiting(dir.file("h.db")).size(), first_run) << "every event waits";

    // Back, but its first three answers are 500: those are tried again.
    Receiver receiver;
    ASSERT_TRUE(receiver.start(port, 3));
    {
        HostChild host;
        std::string error;
        ASSERT_TRUE(host.start(host_args(dir, hook(port), {}), error)) << error;
        // Half is enough to show that delivery is under way while much may still be queued: with
        // 41 events stored it waits for 20 ids. The host keeps adding events meanwhile.
        ASSERT_TRUE(wait_until([&] { return receiver.accepted() >= first_run / 2; },
                               std::chrono::steady_clock::now() + kHangGuard))
            << host.said();
        // Killed while it posts: some events were taken and not yet removed.
        host.kill_now();
    }
    // Counted between the two hosts, when nothing writes to the store; it includes what the killed
    // host added after the first run.
    const std::size_t before_restart = stored_events(dir.file("h.db")).size();
    {
        HostChild host;
        std::string error;
        ASSERT_TRUE(host.start(host_args(dir, hook(port), {}), error)) << error;
        // Oldest first: once as many ids are in as there were events, each of
        // those is.
        ASSERT_TRUE(wait_until([&] { return receiver.accepted() >= before_restart; },
                               std::chrono::steady_clock::now() + kHangGuard))
            << host.said();
        // WIFEXITED tells a host that ended by itself from one that died of a signal; only the
        // former has an exit code to check.
        const int status = host.interrupt();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host.said();
    }
    receiver.stop();

    const std::vector<Receiver::Post> posts = receiver.posts();
    // The loop indexes the first three posts and searches from begin() + 3, so fewer would read
    // past the end.
    ASSERT_GE(posts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posts[i].status, 500);
        // Key and body must both match, so a retry under a new id would fail. If one event drew
        // several of the 500s, the same later post answers for each of them.
        const bool retried =
            std::any_of(posts.begin() + 3, posts.end(), [&](const Receiver::Post& p) {
                return p.status == 200 && p.key == posts[i].key && p.body == posts[i].body;
            });
        EXPECT_TRUE(retried) << "an event answered 500 is posted again, as it was";
    }
    expect_each_event_delivered_or_waiting(dir.file("h.db"), receiver);
}

TEST(NotifyHost, OnlyTheKindsAskedForAreQueuedAndPosted) {
    TempDir dir;
    Receiver receiver;
    ASSERT_TRUE(receiver.start(0, 0));
    {
        HostChild host;
        std::string error;
        ASSERT_TRUE(host.start(host_args(dir, hook(receiver.port()),
                                         {"--notify-kinds", "mains_failure,generator_start"}),
                               error))
            << error;
        // Two accepted ids show that posting works; matching events not yet posted are picked up
        // from the queue below.
        ASSERT_TRUE(wait_until([&] { return receiver.accepted() >= 2; },
                               std::chrono::steady_clock::now() + kHangGuard))
            << host.said();
        const int status = host.interrupt();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host.said();
    }
    receiver.stop();
    // Multisets keep count, so posted and waiting events together must match the stored ones
    // exactly. An event of another kind shows as a surplus, a missing one as a shortfall, and one
    // found in both places counts twice.
    std::multiset<std::string> posted, wanted;
    for (const Receiver::Post& post : receiver.posts())
        posted.insert(as_queued(post.body).toStyledString());
    for (const std::string& payload : waiting(dir.file("h.db")))
        posted.insert(json_of(payload).toStyledString());
    for (const HistoryEvent& event : stored_events(dir.file("h.db")))
        if (event.kind == EventKind::mains_failure || event.kind == EventKind::generator_start)
            wanted.insert(json_of(event_payload(event)).toStyledString());
    EXPECT_EQ(posted, wanted);
}

// The installed HTTP library has TLS: https:// is posted over it, and only
// to a receiver whose certificate the CAs given sign.
TEST(NotifyHost, OverTlsOnlyAReceiverTheCaSignsIsPostedTo) {
    TempDir dir;
    std::string error;
    ASSERT_TRUE(make_certificates(dir.path(), error)) << error;
    Receiver receiver;
    ASSERT_TRUE(receiver.start(0, 0, dir.path()));
    const std::string url = "https://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
    {
        SCOPED_TRACE("a CA that did not sign it");
        // The refused certificate must not fail the run: it ends with 0, says that it cannot
        // deliver, and leaves its events in the queue.
        const HostRun run = run_host(
            host_args(dir, url, {"--rounds", "30", "--notify-ca-file", dir.file("other-ca.crt")}));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.err.find("notify: cannot deliver to " + url), std::string::npos) << run.err;
        EXPECT_EQ(receiver.accepted(), 0u);
        EXPECT_FALSE(waiting(dir.file("h.db")).empty());
    }
    SCOPED_TRACE("the CA that signed it");
    HostChild host;
    // The same store again, so the events left waiting under the wrong CA are there to be posted
    // now.
    ASSERT_TRUE(host.start(host_args(dir, url, {"--notify-ca-file", dir.file("ca.crt")}), error))
        << error;
    const std::size_t queued = waiting(dir.file("h.db")).size();
    ASSERT_TRUE(wait_until([&] { return receiver.accepted() >= queued; },
                           std::chrono::steady_clock::now() + kHangGuard))
        << host.said();
    const int status = host.interrupt();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << host.said();
}

TEST(NotifyHost, OptionsThatCannotWorkAreRefusedBeforePolling) {
    TempDir dir;
    // Each case pairs arguments with a part of the message expected for them. One misspelt kind
    // beside a valid one is enough for refusal, and the last two cases each leave out the option
    // that the given one depends on.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--history", dir.file("h.db"), "--notify", "ftp://127.0.0.1/hook"},
         "expected http://HOST[:PORT][/PATH]"},
        {{"--history", dir.file("h.db"), "--notify", "http://user@127.0.0.1/hook"},
         "expected http://HOST[:PORT][/PATH]"},
        {{"--history", dir.file("h.db"), "--notify", "http://127.0.0.1:70000/"},
         "port 70000 is not from 1 to 65535"},
        {{"--history", dir.file("h.db"), "--notify", "http://127.0.0.1/", "--notify-kinds",
          "mains_failure,mains_fialure"},
         "'mains_fialure' is no kind of event"},
        {{"--notify", "http://127.0.0.1/"}, "--notify requires --history"},
        {{"--notify-kinds", "mains_failure"}, "--notify-kinds requires --notify"},
    };
    for (const auto& c : cases) {
        // No simulator is started: the arguments must be refused, with exit code 2, before the
        // device matters.
        std::vector<std::string> args = {"poll", "--device", "/dev/null"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

}  // namespace
