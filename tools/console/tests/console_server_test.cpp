// The console's server in-process, against clients that misbehave: what it
// refuses, how it streams, and the bounds of tools/console/ConsoleBounds.h.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PeakMemory.h"
#include "tests/support/RawClient.h"
#include "tests/support/StoredRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/console/ConsoleBounds.h"
#include "tools/console/ConsoleServer.h"

namespace {

using namespace console_bounds;
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kHangGuard{60};

std::string make_store(const TempDir& dir, std::size_t count) {
    const std::string path = dir.file("h.db");
    const StoreResult r = store_records(path, count);
    EXPECT_TRUE(r.ok()) << r.message;
    return path;
}

// A console on a port of its own with one round's view; writes, when
// allowed, are kept and confirmed.
class Console {
public:
    explicit Console(std::string store = {}, bool writable = false) {
        const bool with_store = !store.empty();
        board_.publish([] {
            auto view = std::make_shared<LiveView>();
            view->round = 1;
            view->snapshot = R"({"a":1})";
            view->metrics = "vorlan_rounds_completed_total 1\n";
            return view;
        });
        ConsoleServer::Settings settings;
        settings.page = std::string(64 * 1024, 'p');
        settings.history_store = std::move(store);
        if (writable) {
            settings.token = std::string(32, 'a');
            settings.writer = [this](const std::string& operand, const std::string&) {
                std::lock_guard<std::mutex> lock(mutex_);
                writes_.push_back(operand);
                return ConsoleServer::WriteReply{200, operand + ": confirmed"};
            };
        }
        server_ = std::make_unique<ConsoleServer>(board_, std::move(settings));
        std::string error;
        EXPECT_TRUE(server_->start(error)) << error;
        // The HTTP library builds the regexes it parses with on first use,
        // behind a guard ThreadSanitizer cannot see in a library it did not
        // build: one request of each kind first, so that no two workers of
        // a test are the first at once.
        client().Get("/api/snapshot?warm=1", {{"Range", "bytes=0-1"}, {"Accept-Encoding", "gzip"}});
        client().Post("/api/write", "register=1", "application/x-www-form-urlencoded");
        // So is the marker that ends a chunked answer: a day before the
        // stored records, an answer of no lines.
        if (with_store) client().Get("/api/history?from=2024-03-01&to=2024-03-02");
    }

    int port() const { return server_->address().port; }
    const std::string& token() const { return server_->token(); }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(kHangGuard);
        return c;
    }
    std::vector<std::string> writes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }
    void stop() { server_->stop(); }

private:
    LiveBoard board_;
    std::mutex mutex_;
    std::vector<std::string> writes_;
    std::unique_ptr<ConsoleServer> server_;
};

std::string ranges(int count) {
    std::string header = "bytes=0-";
    for (int i = 1; i < count; ++i) header += ",0-";
    return header;
}

// What the console refuses to read or to serve, each answered with its own
// status and reason, and what it still serves beside them.
TEST(ConsoleServer, RefusesWhatItCannotReadOrServeWhole) {
    TempDir dir;
    Console console(make_store(dir, 10), true);
    const httplib::Headers token{{"X-Write-Token", console.token()}};
    const char* form = "application/x-www-form-urlencoded";
    struct Case {
        const char* what;
        const char* path;
        httplib::Headers headers;
        const char* post;  // the body of a POST; none: a GET
        const char* type;
        int status;
        const char* says;  // in the body
    } cases[] = {
        {"the page, many ranges", "/", {{"Range", ranges(2000)}}, nullptr, "", 416, ""},
        {"a view, two ranges", "/api/snapshot", {{"Range", "bytes=0-1,3-4"}}, nullptr, "", 416, ""},
        {"history, twenty ranges", "/api/history", {{"Range", ranges(20)}}, nullptr, "", 416, ""},
        {"a view, one range", "/api/snapshot", {{"Range", "bytes=0-1"}}, nullptr, "", 206, "{\""},
        {"history, one range", "/api/history", {{"Range", "bytes=0-1"}}, nullptr, "", 200, "{"},
        {"no such day",
         "/api/history?from=2024-02-30",
         {},
         nullptr,
         "",
         400,
         "'2024-02-30' is no day of the calendar: 2024-02 has 29 days"},
        {"a range backwards",
         "/api/history?from=2024-03-08&to=2024-03-07",
         {},
         nullptr,
         "",
         400,
         "from 2024-03-08 is later than to 2024-03-07"},
        {"no time", "/api/history?to=%00%ff%fe", {}, nullptr, "", 400, "is no time"},
        {"a line break",
         "/api/history?from=2024-03-07%0d%0aX-A:%201",
         {},
         nullptr,
         "",
         400,
         "is no time"},
        {"a nested name",
         "/api/history?from[a][b]=2024-03-07",
         {},
         nullptr,
         "",
         400,
         "'from[a][b]' is not a parameter here"},
        {"a list", "/api/history?from[]=2024-03-07", {}, nullptr, "", 400, "not a parameter"},
        {"twice",
         "/api/history?from=2024-03-07&from=2024-03-08",
         {},
         nullptr,
         "",
         400,
         "'from' is given more than once"},
        {"a write, nested", "/api/write", token, "register[x][y]=40&value=7", form, 400,
         "not a parameter"},
        {"a write, twice", "/api/write", token, "register=40&register=41&value=7", form, 400,
         "'register' is given more than once"},
        {"a write, a list", "/api/write", token, "register=40&value[]=7", form, 400,
         "not a parameter"},
        {"a write as JSON", "/api/write", token, R"({"register":{"a":[[[[1]]]]},"value":7})",
         "application/json", 400, "give register and value"},
        {"a write, garbage", "/api/write", token, "%%%&&&===\x01\xff", form, 400, ""},
        {"a write", "/api/write", token, "register=40&value=7", form, 200, "40=7: confirmed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Client client = console.client();
        const httplib::Result r =
            c.post ? client.Post(c.path, c.headers, c.post, c.type) : client.Get(c.path, c.headers);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << r->body.substr(0, 200);
        EXPECT_NE(r->body.find(c.says), std::string::npos) << r->body.substr(0, 200);
        // Never the body once per range.
        EXPECT_LE(r->body.size(), std::size_t{64 * 1024 + 1}) << r->body.substr(0, 200);
    }
    EXPECT_EQ(console.writes(), std::vector<std::string>{"40=7"}) << "only the good write is made";
}

// A day of one-second records goes out whole as it is read, not made in
// memory first: the peak memory of this process (the server's) grows by
// far less than one answer, with several answers at once.
TEST(ConsoleServer, HistoryIsStreamedInConstantMemory) {
    TempDir dir;
    Console console(make_store(dir, kMaxHistoryLines + 1));
    constexpr int kStreams = 4;
    const long before_kb = peak_rss_kb(getpid());
    struct Stream {
        std::string failed;  // the client's error; empty when answered
        int status = 0;
        std::string cut, encoding;
        std::size_t bytes = 0, lines = 0;
    };
    std::vector<std::future<Stream>> streams;
    for (int i = 0; i < kStreams; ++i)
        streams.push_back(std::async(std::launch::async, [&] {
            Stream s;
            httplib::Client client = console.client();
            const httplib::Result r =
                client.Get("/api/history", [&](const char* data, std::size_t length) {
                    s.bytes += length;
                    s.lines += static_cast<std::size_t>(std::count(data, data + length, '\n'));
                    return true;
                });
            if (!r) {
                s.failed = httplib::to_string(r.error());
                return s;
            }
            s.status = r->status;
            s.cut = r->get_header_value("X-Cut");
            s.encoding = r->get_header_value("Transfer-Encoding");
            return s;
        }));
    std::size_t bytes = 0;
    for (int i = 0; i < kStreams; ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const Stream s = streams[static_cast<std::size_t>(i)].get();
        ASSERT_EQ(s.failed, "");
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.lines, kMaxHistoryLines);
        EXPECT_EQ(s.cut, std::to_string(kMaxHistoryLines));
        EXPECT_EQ(s.encoding, "chunked");
        bytes = s.bytes;
    }
    const long grown_kb = peak_rss_kb(getpid()) - before_kb;
    std::printf("%d answers of %zu lines, %zu bytes each: peak memory grew by %ld kB\n", kStreams,
                kMaxHistoryLines, bytes, grown_kb);
    EXPECT_GT(bytes, std::size_t{100} << 20) << "an answer larger than the bound below";
    if (kPeakIsTheProgramsOwn) {
        EXPECT_LT(grown_kb, 64 * 1024) << "the answers were made in memory";
    }
}

// The reason a console cannot listen names the address asked for.
TEST(ConsoleServer, SaysWhyItCannotListen) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof at;
    getsockname(taken, reinterpret_cast<sockaddr*>(&at), &length);
    const int port = ntohs(at.sin_port);

    LiveBoard board;
    ConsoleServer::Settings settings;
    settings.address.port = port;
    ConsoleServer server(board, settings);
    std::string error;
    EXPECT_FALSE(server.start(error));
    EXPECT_EQ(error,
              "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    close(taken);
}

// Clients that send a byte of their request now and then, each well inside
// the timeout of a read, more of them than there are workers: each is cut
// at the deadline of a whole request, and a client that comes after them is
// answered. The bytes a slow client gets to send are counted, not the time.
TEST(ConsoleServer, ASlowRequestIsCutAtItsDeadline) {
    Console console;
    constexpr std::size_t kSlow = kWorkers + 2;
    constexpr auto kEvery = std::chrono::milliseconds(250);
    const std::string request =
        "GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'z');
    std::vector<RawClient> slow(kSlow);
    for (RawClient& c : slow) ASSERT_TRUE(c.connect(console.port()));
    std::vector<std::size_t> sent(kSlow, 0);
    std::vector<bool> cut(kSlow, false);
    std::future<httplib::Result> after;
    const auto guard = Clock::now() + kHangGuard;
    std::size_t left = kSlow;
    for (std::size_t byte = 0; left > 0 && byte < request.size() && Clock::now() < guard; ++byte) {
        for (std::size_t i = 0; i < kSlow; ++i) {
            if (cut[i]) continue;
            if (slow[i].send(request.substr(byte, 1))) {
                ++sent[i];
                continue;
            }
            cut[i] = true;
            --left;
        }
        if (byte == 4)  // every worker is taken by now
            after =
                std::async(std::launch::async, [&] { return console.client().Get("/metrics"); });
        std::this_thread::sleep_for(kEvery);
    }
    // The deadline counts from the accept, also for those that waited for a
    // worker; a byte more or two for the send that finds the connection cut.
    const std::size_t most = static_cast<std::size_t>(kRequestDeadline / kEvery) + 3;
    for (std::size_t i = 0; i < kSlow; ++i) {
        EXPECT_TRUE(cut[i]) << "slow client " << i << " still connected after " << sent[i]
                            << " bytes, one each " << kEvery.count() << " ms";
        EXPECT_LE(sent[i], most) << "slow client " << i;
    }
    ASSERT_TRUE(after.valid());
    const httplib::Result r = after.get();
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
}

// Stopping the console cuts the connections it holds: it does not wait for
// slow clients to finish, nor for their deadline.
TEST(ConsoleServer, StopCutsTheConnectionsItHolds) {
    auto console = std::make_unique<Console>();
    std::vector<RawClient> slow(kWorkers);
    for (RawClient& c : slow) {
        ASSERT_TRUE(c.connect(console->port()));
        ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));
    }
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        console->stop();
        stopped = true;
    });
    const auto asked = Clock::now();
    // Each slow client goes on sending until the stop has come through.
    wait_until(
        [&] {
            for (RawClient& c : slow) c.send("X");
            return stopped.load();
        },
        asked + kHangGuard, std::chrono::milliseconds(100));
    const double took_s = std::chrono::duration<double>(Clock::now() - asked).count();
    for (RawClient& c : slow) c.close();  // lets a console that waited end too
    stopper.join();
    // Neither a read's timeout nor the request's deadline came into it.
    EXPECT_LT(took_s, std::chrono::duration<double>(kIoTimeout).count())
        << "the stop waited for its clients";
}

// With every request in flight taken, the clients beyond them are told at
// once to come back, with Retry-After; once the slots are free the console
// serves again.
TEST(ConsoleServer, BeyondTheRequestsInFlightClientsAreToldToComeBack) {
    Console console;
    std::vector<RawClient> holders(kInFlight);
    for (RawClient& c : holders) {
        ASSERT_TRUE(c.connect(console.port()));
        ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));  // and nothing more for now
    }
    // The holders are cut at their request's deadline, counted from their
    // accept: an answer that comes after it may rightly be served, and is not
    // judged (a loaded machine can take that long to answer the first).
    const auto held_from = Clock::now();
    constexpr int kBeyond = 10;
    int judged = 0;
    for (int i = 0; i < kBeyond; ++i) {
        SCOPED_TRACE("client " + std::to_string(i) + " beyond");
        const httplib::Result r = console.client().Get("/api/snapshot");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        if (Clock::now() - held_from >= kRequestDeadline) break;
        ++judged;
        EXPECT_EQ(r->status, 503) << r->body;
        EXPECT_EQ(r->get_header_value("Retry-After"), std::to_string(kRetryAfterSeconds));
        EXPECT_NE(r->body.find("busy"), std::string::npos) << r->body;
    }
    std::printf(
        "%d of %d clients beyond the requests in flight answered within the holders' "
        "deadline\n",
        judged, kBeyond);
    for (RawClient& c : holders) c.close();
    httplib::Result again{nullptr, httplib::Error::Unknown};
    EXPECT_TRUE(wait_until(
        [&] {
            again = console.client().Get("/api/snapshot");
            return again && again->status == 200;
        },
        Clock::now() + kHangGuard, std::chrono::milliseconds(50)))
        << "no longer served once the holders were gone";
}

// A client beyond the requests in flight is told to come back whatever it
// sends and however late: its request before the refusal's deadline, after
// it, or none at all. Each is answered 503 and then sees the connection end.
TEST(ConsoleServer, AClientToBeRefusedIsToldSoHoweverLateItsRequest) {
    Console console;
    std::vector<RawClient> holders(kInFlight);
    for (RawClient& c : holders) {
        ASSERT_TRUE(c.connect(console.port()));
        ASSERT_TRUE(c.send("GET / HTTP/1.1\r\n"));  // and nothing more for now
    }
    const auto held_from = Clock::now();
    const std::string request =
        "GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(console.port()) +
        "\r\n\r\n";
    const auto past_deadline = kRefusalDeadline + std::chrono::milliseconds(500);
    const struct {
        const char* what;
        bool sends;
        bool late;
    } cases[] = {
        {"its request at once", true, false},
        {"its request after the deadline", true, true},
        {"nothing", false, true},
    };
    std::vector<RawClient> clients(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(clients[i].connect(console.port()));
        if (cases[i].sends && !cases[i].late) {
            EXPECT_TRUE(clients[i].send(request));
        }
    }
    std::this_thread::sleep_for(past_deadline);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].sends && cases[i].late) clients[i].send(request);  // may find it closed
    }
    std::vector<std::string> answers;
    for (RawClient& c : clients) answers.push_back(c.read_to_end(Clock::now() + kHangGuard));
    // The holders' own deadline frees the workers: an answer after it is not judged.
    if (Clock::now() - held_from >= kRequestDeadline) GTEST_SKIP() << "the holders were cut first";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("a client that sends ") + cases[i].what);
        EXPECT_EQ(status_of(answers[i]), 503) << answers[i];
        EXPECT_NE(answers[i].find("Retry-After: " + std::to_string(kRetryAfterSeconds)),
                  std::string::npos)
            << answers[i];
        EXPECT_NE(answers[i].find("busy"), std::string::npos) << answers[i];
    }
}

// A burst of connections, many times the requests in flight, all at once:
// each is held by the kernel's backlog or the refusals' queue until it is
// answered, 200 or 503, and none is reset.
TEST(ConsoleServer, ABurstOfConnectionsIsEachAnswered) {
    Console console;
    constexpr std::size_t kBurst = 2000;
    std::vector<RawClient> clients(kBurst);
    for (RawClient& c : clients) ASSERT_TRUE(c.start_connect(console.port()));
    const std::string request =
        "GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(console.port()) +
        "\r\n\r\n";
    std::size_t answered = 0, refused = 0, other = 0;
    int other_status = 0;
    std::vector<std::thread> readers;
    std::mutex mutex;
    constexpr std::size_t kReaders = 16;
    for (std::size_t r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            // As clients do: each request as soon as its connection is up.
            std::vector<bool> sent;
            for (std::size_t i = r; i < kBurst; i += kReaders)
                sent.push_back(clients[i].send(request));
            for (std::size_t i = r, n = 0; i < kBurst; i += kReaders, ++n) {
                const int status =
                    sent[n] ? status_of(clients[i].read_to_end(Clock::now() + kHangGuard)) : 0;
                std::lock_guard<std::mutex> lock(mutex);
                (status == 200 ? answered : status == 503 ? refused : other)++;
                if (status != 200 && status != 503 && other_status == 0) other_status = status;
            }
        });
    for (std::thread& t : readers) t.join();
    std::printf("%zu connections at once: %zu answered, %zu refused with 503, %zu neither\n",
                kBurst, answered, refused, other);
    EXPECT_EQ(other, 0u) << "connections reset or left without an answer; one answered "
                         << other_status;
    EXPECT_EQ(answered + refused, kBurst);
    EXPECT_GE(answered, kWorkers);
}

// A store of two controllers: the lines of the one asked for, else of the
// first, as the console follows the first; a slave that is none is refused.
TEST(ConsoleServer, HistoryOfAStoreOfSeveralIsOneControllersLines) {
    TempDir dir;
    const std::string path = dir.file("h.db");
    ASSERT_TRUE(store_records(path, 5, 1).ok());
    ASSERT_TRUE(store_records(path, 3, 2).ok());
    Console console(path);
    const struct Case {
        const char* path;
        int status;
        std::string slave;  // X-Slave
        std::size_t lines;
    } cases[] = {
        {"/api/history", 200, "1", 5},          {"/api/history?slave=2", 200, "2", 3},
        {"/api/history?slave=7", 200, "7", 0},  {"/api/history?slave=x", 400, "", 0},
        {"/api/history?slave=248", 400, "", 0}, {"/api/history?slave=", 400, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const httplib::Result r = console.client().Get(c.path);
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, c.status) << r->body.substr(0, 200);
        EXPECT_EQ(r->get_header_value("X-Slave"), c.slave);
        if (c.status != 200) continue;
        EXPECT_EQ(static_cast<std::size_t>(std::count(r->body.begin(), r->body.end(), '\n')),
                  c.lines);
    }
}

}  // namespace
