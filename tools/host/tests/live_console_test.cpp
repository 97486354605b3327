// The live console of `simulate`, tested from outside: a real HTTP client
// for the API and Debian's headless chromium for the page.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HeadlessBrowser.h"
#include "tests/support/JsonExpect.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/RawClient.h"
#include "tests/support/StoredRecords.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/ZoneGuard.h"
#include "tools/common/PipedChild.h"
#include "tools/console/ConsoleBounds.h"
#include "tools/host/tests/BenchFixture.h"
#include "tools/host/views/LiveTrend.h"
#include "tools/host/views/ProgressLine.h"
#include "tools/host/views/SnapshotTable.h"

using line::RoundReport;

namespace {

using Clock = std::chrono::steady_clock;

// `vorlan-host simulate --http 0` and where its console is; stopped by its pid.
class LiveHost {
public:
    // Starts the host and reads its standard error on this thread until the console's address, and
    // the token if writes are allowed, are known. Then the same stream is handed to the drain
    // thread, so two threads do not read it at once.
    explicit LiveHost(std::vector<std::string> extra) {
        std::vector<std::string> argv{VORLAN_HOST_PATH, "simulate", "--http", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::string error;
        if (!child_.start(argv, 2, {ChildStream::file(1, "/dev/null")}, true, error)) {
            ADD_FAILURE() << error;
            // The port stays 0 after a failed start, and a constructor cannot end the test, which
            // is why the tests assert port() right after building a LiveHost.
            return;
        }
        const std::regex console(R"(live console at http://([0-9.]+):([0-9]+)/)");
        const std::regex token(R"(writes need the token ([0-9a-f]+))");
        // One deadline for the whole start-up, not a new one for each line.
        const auto deadline = Clock::now() + kHangGuard;
        std::string line;
        while (child_.next_line(line, deadline) == PipedChild::Read::line) {
            std::smatch m;
            if (std::regex_search(line, m, console)) {
                host_ = m[1];
                port_ = std::stoi(m[2]);
            }
            if (std::regex_search(line, m, token)) token_ = m[1];
            // The first round's line ends the search even if no address was seen. The space or
            // colon after the 1 keeps "round 10" from matching.
            if (line.find("round 1 ") != std::string::npos ||
                line.find("round 1:") != std::string::npos)
                break;
            // The address alone is enough for a read-only console. With --allow-write the loop
            // goes on until the token has been read too.
            if (port_ && (token_.size() || !wants_token(extra))) break;
        }
        if (!port_) ADD_FAILURE() << "no console address; last line: " << line;
        // libstdc++ fills a locale cache the first time a regex is compiled,
        // which the drain thread's parsing and the client's (cpp-httplib
        // compiles some per request) would do at once: done here first.
        parse_progress_line("round 1: not completed in 1.0 ms, 1 request, 1 error (x)");
        // The answer is ignored: this request is made for its side effect on the locale cache,
        // before the drain thread exists.
        client().Get("/api/snapshot");
        // Standard error is read to its end, so that the host never waits on
        // a full pipe; the progress lines give each round's time.
        drain_ = std::thread([this] {
            // This loop ends at the end of the child's output, or when no line comes within the
            // guard, which starts anew for each line.
            std::string text;
            while (child_.next_line(text, Clock::now() + kHangGuard) == PipedChild::Read::line)
                if (auto report = parse_progress_line(text)) {
                    // Held just for the append, as the tests call rounds() while the host is still
                    // running.
                    std::lock_guard<std::mutex> lock(mutex_);
                    rounds_.push_back(*report);
                }
        });
    }
    // The order matters. SIGTERM makes the host end, which ends its standard error and so lets the
    // drain thread leave its loop. The join comes before stop() because the thread is still using
    // child_ until then.
    ~LiveHost() {
        // Without a started child the pid must not reach kill(), where 0 and -1 address whole
        // groups of processes.
        if (child_.pid() > 0) kill(child_.pid(), SIGTERM);
        if (drain_.joinable()) drain_.join();
        child_.stop(std::chrono::seconds(5));
    }

    std::vector<RoundReport> rounds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rounds_;
    }
    // How many rounds have ended so far.
    std::size_t ended() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rounds_.size();
    }
    // Waits until `count` rounds have ended; false if they do not come.
    bool wait_rounds(std::size_t count) const {
        return wait_until([&] { return ended() >= count; }, Clock::now() + kHangGuard);
    }

    httplib::Client client() const {
        httplib::Client c(host_, port_);
        c.set_read_timeout(kHangGuard);
        return c;
    }
    std::string url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/"; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    pid_t pid() const { return child_.pid(); }
    // Whether the host has ended by `deadline`; reaped if it has.
    bool ended_by(Clock::time_point deadline) { return child_.wait(deadline).has_value(); }

    // Waits for the first view and returns /path's answer.
    httplib::Result get(const std::string& path) const {
        httplib::Result r{nullptr, httplib::Error::Unknown};
        wait_until(
            [&] {
                r = client().Get(path.c_str());
                return r && r->status != 503;
            },
            Clock::now() + kHangGuard, std::chrono::milliseconds(50));
        return r;
    }

private:
    // Tells the constructor whether a token line is to be expected.
    static bool wants_token(const std::vector<std::string>& extra) {
        return std::find(extra.begin(), extra.end(), "--allow-write") != extra.end();
    }
    PipedChild child_;
    std::thread drain_;
    // Mutable so that the const rounds() can lock it.
    mutable std::mutex mutex_;
    std::vector<RoundReport> rounds_;
    std::string host_;
    // 0 means that no console address was read.
    int port_ = 0;
    std::string token_;
};

TEST(LiveConsole, ApiAnswersFromTheLatestRound) {
    LiveHost host({"--interval", "0.1"});
    ASSERT_TRUE(host.port());

    const httplib::Result snapshot = host.get("/api/snapshot");
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->status, 200) << snapshot->body;
    std::string error;
    std::vector<TableCell> cells;
    EXPECT_TRUE(snapshot_cells(snapshot->body, cells, error)) << error << ": " << snapshot->body;
    EXPECT_GE(std::stoi(snapshot->get_header_value("X-Round")), 1);

    const Json::Value values = json_of(host.get("/api/values")->body);
    ASSERT_EQ(values["values"].size(), 8u) << values.toStyledString();
    for (const Json::Value& v : values["values"]) {
        EXPECT_TRUE(v["value"].isNumeric()) << v.toStyledString();
        EXPECT_EQ(std::stod(v["text"].asString()), v["value"].asDouble()) << v.toStyledString();
    }

    const Json::Value stats = json_of(host.get("/api/stats")->body);
    EXPECT_FALSE(stats["requests"].empty()) << stats.toStyledString();
    EXPECT_GE(stats["rounds"]["completed"].asInt(), 1) << stats.toStyledString();

    const std::string metrics = host.get("/metrics")->body;
    for (const char* family :
         {"vorlan_value{name=", "vorlan_alarm{signal=", "vorlan_rounds_completed_total ",
          "vorlan_rounds_broken_total ",
          "vorlan_request_errors_total{request=\"coils 0-7\",kind=\"timeout\"}"})
        EXPECT_NE(metrics.find(family), std::string::npos) << family << " missing:\n" << metrics;

    EXPECT_EQ(host.get("/api/history")->status, 404) << "no store was asked for";
}

// What the console refuses, each for its own reason.
TEST(LiveConsole, RefusesWhatItMustNot) {
    LiveHost host({"--interval", "0.1"});
    ASSERT_TRUE(host.port());
    // The system picks the port at run time (--http 0), so the header texts are put together here.
    const std::string port = std::to_string(host.port());
    struct Case {
        const char* what;
        std::string host_header;
        bool post;
        int status;
    } cases[] = {
        {"a rebound name", "evil.example:" + port, false, 421},
        {"another port", "127.0.0.1:1", false, 421},
        {"localhost", "localhost:" + port, false, 200},
        {"a write while read-only", "127.0.0.1:" + port, true, 403},
    };
    // Waits for the first view. Without it the accepted "localhost" case could meet a 503 instead
    // of its 200.
    host.get("/api/snapshot");
    for (const Case& c : cases) {
        httplib::Client client = host.client();
        // Changes the header alone: the connection still goes to the console's real address, so
        // what is tested is the check of the name and port the client claims to have asked for.
        const httplib::Headers headers{{"Host", c.host_header}};
        // The write carries a matching Host, so its 403 comes from the missing --allow-write and
        // not from the 421 check.
        const httplib::Result r = c.post ? client.Post("/api/write", headers, "register=40&value=7",
                                                       "application/x-www-form-urlencoded")
                                         : client.Get("/api/snapshot", headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
    }
}

TEST(LiveConsole, WritesOnlyWithTheToken) {
    TempDir dir;
    const std::string config = dir.file("config.json");
    std::ofstream(config) << R"({"benchHost": {"remoteWritable": [40]}})";
    LiveHost host({"--interval", "0.1", "--allow-write", "--config", config});
    ASSERT_TRUE(host.port());
    ASSERT_EQ(host.token().size(), 32u);
    host.get("/api/snapshot");
    // A write needs the controller's state known.
    const auto one_completed = [&] {
        const std::vector<RoundReport> rounds = host.rounds();
        return std::any_of(rounds.begin(), rounds.end(),
                           [](const RoundReport& r) { return r.completed(); });
    };
    ASSERT_TRUE(wait_until(one_completed, Clock::now() + kHangGuard));
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body;
        int status;
        const char* says;
    } cases[] = {
        {"no token", {}, "register=40&value=7", 403, "token"},
        {"a wrong token",
         {{"X-Write-Token", std::string(32, '0')}},
         "register=40&value=7",
         403,
         "token"},
        {"another site's page",
         {{"X-Write-Token", host.token()}, {"Origin", "http://evil.example"}},
         "register=40&value=7",
         403,
         "another site"},
        {"a value out of range",
         {{"X-Write-Token", host.token()}},
         "register=40&value=65536",
         400,
         "65536"},
        {"a confirmed write",
         {{"X-Write-Token", host.token()}},
         "register=40&value=7",
         200,
         "register 40 = 7: confirmed"},
    };
    for (const Case& c : cases) {
        const httplib::Result r = host.client().Post("/api/write", c.headers, c.body,
                                                     "application/x-www-form-urlencoded");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        EXPECT_NE(r->body.find(c.says), std::string::npos) << c.what << ": " << r->body;
    }
}

// The page in a real browser, once it has drawn a number of rounds of its
// own: the table shows the snapshot of the round it names, set alarms
// marked, and the plots hold a point for each round drawn. However late the
// browser comes up, the page does the same work before it is judged.
TEST(LiveConsole, PageShowsTheRoundsSnapshot) {
    // Twenty scenario seconds a round reach the crank, where the battery dips
    // under its alarm level, within the first rounds.
    LiveHost host({"--interval", "0.3", "--step-seconds", "20"});
    ASSERT_TRUE(host.port());
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host.url(), 1400, 900, deadline, error)) << error;
    constexpr int kDraws = 3;
    ASSERT_TRUE(browser.wait_until(
        "window.vorlanLive && vorlanLive.draws >= " + std::to_string(kDraws), deadline, error))
        << error << browser.log_tail();

    // The host serves its latest round only: every snapshot it is seen to
    // serve is kept by round, and each round the page draws from here on is
    // held against the one kept for it, until a round with a set flag has
    // been compared.
    std::map<int, std::string> served;
    int compared = 0;
    bool compared_with_alarm = false;
    std::map<int, Json::Value> served_values;
    bool compared_values = false;
    Json::Value page;
    for (;;) {
        const auto shown = browser.evaluate(
            "JSON.stringify({round: vorlanLive.round, draws: vorlanLive.draws,"
            " plotted: vorlanLive.plotted, rows: [...document.querySelectorAll("
            "'#snapshot tr')].map(r => [r.dataset.name, r.dataset.value, "
            "r.classList.contains('alarm')]), values: [...document.querySelectorAll("
            "'#values tbody tr')].map(r => [r.dataset.name, r.lastElementChild.textContent])})",
            deadline, error);
        ASSERT_TRUE(shown) << error;
        page = json_of(shown->asString());
        const httplib::Result api = host.client().Get("/api/snapshot");
        ASSERT_TRUE(api);
        served[std::stoi(api->get_header_value("X-Round"))] = api->body;
        const Json::Value values = json_of(host.get("/api/values")->body);
        served_values[values["round"].asInt()] = values["values"];
        if (const auto kept = served.find(page["round"].asInt()); kept != served.end()) {
            SCOPED_TRACE("round " + std::to_string(kept->first));
            std::vector<TableCell> cells;
            ASSERT_TRUE(snapshot_cells(kept->second, cells, error)) << error;
            ASSERT_EQ(page["rows"].size(), cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const Json::Value& row = page["rows"][static_cast<Json::ArrayIndex>(i)];
                EXPECT_EQ(row[0].asString(), cells[i].name);
                EXPECT_EQ(row[1].asString(), cells[i].value) << cells[i].name;
                EXPECT_EQ(row[2].asBool(), cells[i].mark == "!") << cells[i].name;
                if (cells[i].mark == "!") compared_with_alarm = true;
            }
            // The query values read as the host spells them (26.0, never 26).
            if (const auto kept_values = served_values.find(kept->first);
                kept_values != served_values.end()) {
                ASSERT_EQ(page["values"].size(), kept_values->second.size());
                for (Json::ArrayIndex i = 0; i < kept_values->second.size(); ++i) {
                    const Json::Value& served_value = kept_values->second[i];
                    EXPECT_EQ(page["values"][i][0].asString(), served_value["name"].asString());
                    EXPECT_EQ(page["values"][i][1].asString(),
                              served_value.isMember("refused") ? served_value["refused"].asString()
                                                               : served_value["text"].asString())
                        << served_value["name"].asString();
                }
                compared_values = true;
            }
            ++compared;
        }
        if (compared_with_alarm && compared_values) break;
        ASSERT_TRUE(browser.wait_until(
            "vorlanLive.draws > " + std::to_string(page["draws"].asInt()), deadline, error))
            << (compared ? "no round with an alarm set and its values was compared in "
                         : "no round the page drew was one the host was seen to serve in ")
            << page["draws"].asInt() << " draws: " << error;
    }

    // The plots hold the host's trend: a point for each of the first rounds
    // drawn, never more than the trend keeps. (The trend cuts a slice of the
    // window down to a few moments, so later rounds need not add one each.)
    ASSERT_GE(page["draws"].asInt(), kDraws);
    const Json::Value& points = page["plotted"];
    for (const char* panel : {"voltages", "frequency", "battery", "load"}) {
        EXPECT_GE(points[panel].asInt(), 2) << panel << ": " << points.toStyledString();
        EXPECT_LE(points[panel].asInt(), static_cast<int>(LiveTrend::kMaxMoments))
            << panel << ": " << points.toStyledString();
    }
    EXPECT_TRUE(browser.screenshot(VORLAN_ARTEFACTS "/live-console.png", deadline, error)) << error;
    EXPECT_TRUE(browser.page_errors().empty()) << browser.page_errors().front();
    for (const std::string& asked : browser.requests())
        EXPECT_EQ(asked.rfind(host.url(), 0), 0u) << "the page asked elsewhere: " << asked;
    browser.close(deadline);
}

// What the page holds as one JSON value, or a failure that says why.
Json::Value page_state(HeadlessBrowser& browser, const std::string& expression,
                       HeadlessBrowser::Deadline deadline) {
    std::string error;
    const auto shown = browser.evaluate("JSON.stringify(" + expression + ")", deadline, error);
    if (!shown) {
        ADD_FAILURE() << error;
        return Json::Value();
    }
    return json_of(shown->asString());
}

// The line stops answering for a while, as a commissioning engineer sees it:
// a number of healthy rounds, then every request dropped for enough rounds
// that the line is lost and the values go stale, then answers again. The page
// says each state as the host's view gives it, the loss within two intervals
// of its being due, greys the values while they are stale, and shows the
// line's events as they come; /metrics says the line is down and leaves the
// genset's values out until it is back.
TEST(LiveConsole, ALineDropIsToldAsItHappens) {
    constexpr int kIntervalMs = 1000;
    constexpr int kLostAfterMs = 2000;
    constexpr int kHealthyRounds = 6;
    // A broken round takes one request (its first), and at least a response
    // timeout and an interval: enough of them to pass the staleness bound,
    // three intervals and never under ten seconds.
    constexpr int kStaleAfterMs = std::max(3 * kIntervalMs, 10'000);
    const int broken_rounds =
        kStaleAfterMs / (kIntervalMs + static_cast<int>(kTestTimeout.count())) + 3;
    const int first_dropped = kHealthyRounds * kPollSteps + 1;
    std::string drops;
    for (int r = 0; r < broken_rounds; ++r)
        drops += (r ? "," : "") + std::to_string(first_dropped + r);

    LiveHost host({"--interval", std::to_string(kIntervalMs / 1000.0), "--timeout",
                   std::to_string(kTestTimeout.count()), "--line-lost",
                   std::to_string(kLostAfterMs / 1000.0), "--drop", drops});
    ASSERT_TRUE(host.port());
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host.url(), 1400, 900, deadline, error)) << error;

    ASSERT_TRUE(
        browser.wait_until("window.vorlanLive && vorlanLive.line && "
                           "vorlanLive.line.state === 'lost'",
                           deadline, error))
        << error << browser.log_tail();
    const Json::Value lost =
        page_state(browser,
                   "{line: vorlanLive.line, firstShown: vorlanLive.firstShown,"
                   " header: document.getElementById('line').textContent,"
                   " events: [...document.querySelectorAll('#events tr')].map(r => r.className)}",
                   deadline);
    const Json::Value& line = lost["line"];
    EXPECT_EQ(lost["header"].asString().rfind("Line: lost since ", 0), 0u) << lost.toStyledString();
    ASSERT_TRUE(lost["firstShown"].isMember("answering"))
        << "the page never showed the line answering: " << lost.toStyledString();
    // Lost once the time has passed and enough rounds in a row have failed
    // (each a response timeout or more): the host's own moment of loss,
    // never before the time.
    const double time_up = line["lastCompletedMs"].asDouble() + kLostAfterMs;
    EXPECT_GE(line["sinceMs"].asDouble(), time_up)
        << "declared lost before its time: " << lost.toStyledString();
    const double due = std::max(time_up, line["sinceMs"].asDouble());
    EXPECT_LT(lost["firstShown"]["answering"].asDouble(), due)
        << "the page came up after the loss was due";
    std::printf("the loss was shown %.0f ms after it was due (bound: two intervals, %d ms)\n",
                lost["firstShown"]["lost"].asDouble() - due, 2 * kIntervalMs);
    EXPECT_LE(lost["firstShown"]["lost"].asDouble() - due, 2 * kIntervalMs)
        << "the loss was shown late: " << lost.toStyledString();
    EXPECT_EQ(lost["events"][0].asString(), "line_lost") << lost.toStyledString();

    // While the line is lost the scraper is told so and gets no genset values.
    const std::string down = host.get("/metrics")->body;
    EXPECT_NE(down.find("\nvorlan_up 0\n"), std::string::npos) << down;
    EXPECT_EQ(down.find("vorlan_value{"), std::string::npos) << down;
    EXPECT_EQ(down.find("vorlan_alarm{"), std::string::npos) << down;
    EXPECT_NE(down.find("vorlan_rounds_broken_total "), std::string::npos) << down;
    EXPECT_NE(down.find("vorlan_last_completed_round_timestamp_seconds "), std::string::npos)
        << down;

    ASSERT_TRUE(browser.wait_until("document.body.classList.contains('stale')", deadline, error))
        << error;
    const Json::Value stale = page_state(
        browser,
        "{shown: document.getElementById('shown').textContent,"
        " colour: getComputedStyle(document.querySelector('#values td:last-child')).color,"
        " live: getComputedStyle(document.querySelector('#rounds')).color}",
        deadline);
    EXPECT_NE(stale["shown"].asString().find("(stale)"), std::string::npos)
        << stale.toStyledString();
    EXPECT_EQ(stale["colour"].asString(), "rgb(170, 170, 170)") << stale.toStyledString();
    EXPECT_TRUE(browser.screenshot(VORLAN_ARTEFACTS "/live-line-lost.png", deadline, error))
        << error;

    ASSERT_TRUE(browser.wait_until("vorlanLive.line.state === 'answering'", deadline, error))
        << error;
    const Json::Value back =
        page_state(browser,
                   "{stale: document.body.classList.contains('stale'),"
                   " events: [...document.querySelectorAll('#events tr')].map(r => r.className)}",
                   deadline);
    EXPECT_FALSE(back["stale"].asBool());
    ASSERT_GE(back["events"].size(), 2u) << back.toStyledString();
    EXPECT_EQ(back["events"][0].asString(), "line_restored") << back.toStyledString();
    EXPECT_EQ(back["events"][1].asString(), "line_lost") << back.toStyledString();

    std::string up;
    EXPECT_TRUE(wait_until(
        [&] {
            up = host.get("/metrics")->body;
            return up.find("\nvorlan_up 1\n") != std::string::npos;
        },
        Clock::now() + kHangGuard, std::chrono::milliseconds(50)))
        << up;
    EXPECT_NE(up.find("vorlan_value{"), std::string::npos) << up;
    EXPECT_TRUE(browser.page_errors().empty()) << browser.page_errors().front();
    browser.close(deadline);
}

// How wide the page and its plots are, as the browser lays them out.
constexpr char kWidths[] =
    "{window: innerWidth, page: document.documentElement.scrollWidth,"
    " plots: [...document.querySelectorAll('#panels .uplot')].map(e => e.offsetWidth)}";

// At a phone's width the page scrolls only down, and its plots follow the
// window as it grows and shrinks again.
TEST(LiveConsole, ThePageFitsAnyWidth) {
    LiveHost host({"--interval", "0.2"});
    ASSERT_TRUE(host.port());
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host.url(), 390, 844, deadline, error)) << error;
    ASSERT_TRUE(browser.wait_until("window.vorlanLive && vorlanLive.draws >= 2", deadline, error))
        << error << browser.log_tail();
    struct Case {
        int width;
        int widest_plot_at_least;  // 0: no bound below
    } cases[] = {{390, 0}, {1200, 1000}, {390, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.width) + " px");
        ASSERT_TRUE(browser.resize(c.width, 844, deadline, error)) << error;
        // The plots follow the window after it has changed, not with it.
        ASSERT_TRUE(browser.wait_until("innerWidth === " + std::to_string(c.width) +
                                           " && [...document.querySelectorAll('#panels .uplot')]"
                                           ".every(e => e.offsetWidth <= innerWidth && "
                                           "e.offsetWidth >= " +
                                           std::to_string(c.widest_plot_at_least) + ")",
                                       deadline, error))
            << error << page_state(browser, kWidths, browser_deadline()).toStyledString();
        const Json::Value widths = page_state(browser, kWidths, deadline);
        std::string plots;
        for (const Json::Value& plot : widths["plots"]) plots += " " + std::to_string(plot.asInt());
        std::printf("window %d px: page %d px wide, plots%s px\n", c.width, widths["page"].asInt(),
                    plots.c_str());
        EXPECT_LE(widths["page"].asInt(), c.width) << widths.toStyledString();
        ASSERT_FALSE(widths["plots"].empty()) << widths.toStyledString();
        for (const Json::Value& plot : widths["plots"])
            EXPECT_GE(plot.asInt(), c.widest_plot_at_least) << widths.toStyledString();
        if (c.width == 390) {
            EXPECT_TRUE(browser.screenshot(VORLAN_ARTEFACTS "/live-390.png", deadline, error))
                << error;
        }
    }
    EXPECT_TRUE(browser.page_errors().empty()) << browser.page_errors().front();
    browser.close(deadline);
}

// The plots' time axis reads as the host's clock and names its zone, as the
// report does, whatever the zone of the browser that opens the page.
TEST(LiveConsole, PlotTimesAreInTheHostsZone) {
    std::optional<LiveHost> host;
    {
        const ZoneGuard shanghai("CST-8");  // Shanghai's rule, for the host's process only
        host.emplace(std::vector<std::string>{"--interval", "0.2"});
    }
    ASSERT_TRUE(host->port());
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host->url(), 1200, 900, deadline, error)) << error;
    ASSERT_TRUE(browser.set_zone("America/New_York", deadline, error)) << error;
    ASSERT_TRUE(browser.wait_until("window.vorlanLive && vorlanLive.draws >= 1", deadline, error))
        << error << browser.log_tail();
    const int drawn = page_state(browser, "vorlanLive.draws", deadline).asInt();
    // Rounds drawn after the browser's zone was set, on an axis with ticks.
    ASSERT_TRUE(browser.wait_until(
        "vorlanLive.draws >= " + std::to_string(drawn + 2) +
            " && vorlanLive.xTicks != null && vorlanLive.xTicks.splits.length > 0",
        deadline, error))
        << error;
    const Json::Value page = page_state(
        browser,
        "{ticks: vorlanLive.xTicks, zone: vorlanLive.zone,"
        " shown: document.getElementById('shown').textContent,"
        " label: [...document.querySelectorAll('#panels .u-axis')].map(e => e.textContent)}",
        deadline);
    EXPECT_EQ(page["zone"].asString(), "UTC+08:00") << page.toStyledString();
    EXPECT_NE(page["shown"].asString().find("times in UTC+08:00"), std::string::npos)
        << page.toStyledString();
    const Json::Value& ticks = page["ticks"];
    for (Json::ArrayIndex i = 0; i < ticks["splits"].size(); ++i) {
        // Shanghai keeps UTC+8 all year. A tick at 22:33:59.600 reads 22:33:
        // the second it is in, not the nearest.
        const auto at =
            static_cast<std::time_t>(std::floor(ticks["splits"][i].asDouble() / 1000.0) + 8 * 3600);
        std::tm wall{};
        gmtime_r(&at, &wall);
        char hhmm[8];
        std::strftime(hhmm, sizeof hhmm, "%H:%M", &wall);
        EXPECT_EQ(ticks["texts"][i].asString().rfind(hhmm, 0), 0u)
            << "tick " << i << ": " << page.toStyledString();
    }
    EXPECT_TRUE(browser.page_errors().empty()) << browser.page_errors().front();
    browser.close(deadline);
}

// With a history store the console answers from it and shows its events.
// The duties the configuration plans stand on the page and in /metrics once
// the store has taken a record: the simulator's genset has run for years
// and no service is on record, so the service is overdue.
TEST(LiveConsole, PlannedDutiesAreServedOnThePageAndInTheMetrics) {
    TempDir dir;
    std::ofstream(dir.file("config.json")) << R"({"benchHost": {"service": {"hours": 250},
                             "exercise": {"every": "day", "time": "10:00"}}})";
    LiveHost host(
        {"--interval", "0.1", "--history", dir.file("h.db"), "--config", dir.file("config.json")});
    ASSERT_TRUE(host.port());
    std::string metrics;
    ASSERT_TRUE(wait_until(
        [&] {
            metrics = host.get("/metrics")->body;
            return metrics.find("vorlan_service_overdue 1\n") != std::string::npos;
        },
        Clock::now() + kHangGuard, std::chrono::milliseconds(100)))
        << metrics;
    EXPECT_NE(metrics.find("vorlan_exercise_next_due_timestamp_seconds "), std::string::npos)
        << metrics;
    const Json::Value live = json_of(host.get("/api/live")->body);
    EXPECT_EQ(live["duty"]["service"]["state"].asString(), "overdue") << live["duty"];
    EXPECT_LT(live["duty"]["service"]["leftHours"].asDouble(), 0) << live["duty"];
    EXPECT_FALSE(live["duty"]["exercise"]["nextDue"].asString().empty()) << live["duty"];

    // And the page's header says so.
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host.url(), 1400, 900, deadline, error)) << error;
    ASSERT_TRUE(browser.wait_until("window.vorlanLive && vorlanLive.views >= 1", deadline, error))
        << error << browser.log_tail();
    const auto shown = browser.evaluate(
        "JSON.stringify(['service', 'exercise'].map(id => {"
        " const e = document.getElementById(id); return [e.hidden, e.textContent, e.className]; "
        "}))",
        deadline, error);
    ASSERT_TRUE(shown) << error;
    const Json::Value header = json_of(shown->asString());
    EXPECT_FALSE(header[0][0].asBool());
    EXPECT_EQ(header[0][1].asString().rfind("Service overdue: ", 0), 0u) << header;
    EXPECT_EQ(header[0][2].asString(), "service overdue");
    EXPECT_FALSE(header[1][0].asBool());
    EXPECT_EQ(header[1][1].asString().rfind("Next exercise due ", 0), 0u) << header;
    EXPECT_TRUE(browser.page_errors().empty());
}

TEST(LiveConsole, HistoryAndEventsComeFromTheStore) {
    TempDir dir;
    // Twenty scenario seconds a round: the mains fail within the first rounds.
    LiveHost host({"--interval", "0.1", "--step-seconds", "20", "--history", dir.file("h.db")});
    ASSERT_TRUE(host.port());
    host.get("/api/snapshot");
    Json::Value events;
    ASSERT_TRUE(wait_until(
        [&] {
            events = json_of(host.get("/api/events")->body);
            return !events["events"].empty();
        },
        Clock::now() + kHangGuard, std::chrono::milliseconds(100)))
        << "no event within the guard";
    EXPECT_FALSE(events["events"][0]["kind"].asString().empty()) << events.toStyledString();
    EXPECT_NE(events["events"][0]["text"].asString().find(events["events"][0]["signal"].asString()),
              std::string::npos)
        << events.toStyledString();

    const httplib::Result all = host.get("/api/history");
    ASSERT_EQ(all->status, 200) << all->body;
    std::size_t lines = 0;
    std::string error;
    for (std::size_t at = 0, end; (end = all->body.find('\n', at)) != std::string::npos;
         at = end + 1, ++lines) {
        std::vector<TableCell> cells;
        EXPECT_TRUE(snapshot_cells(all->body.substr(at, end - at), cells, error)) << error;
    }
    EXPECT_GE(lines, 1u);

    struct Case {
        const char* query;
        int status;
    } cases[] = {
        {"/api/history?from=2000-01-01&to=2000-01-02", 200},  // none in the range
        {"/api/history?from=yesterday", 400},
        {"/api/history?to=2024-13-01", 400},
    };
    for (const Case& c : cases) {
        const httplib::Result r = host.get(c.query);
        ASSERT_TRUE(r) << c.query;
        EXPECT_EQ(r->status, c.status) << c.query << ": " << r->body;
        if (c.status == 200) {
            EXPECT_EQ(r->body, "") << c.query;
        }
    }
}

// Clients that connect and say nothing hold the console's workers until
// their read timeout; the rounds go on as before all the same.
TEST(LiveConsole, SilentClientsDoNotHoldTheRounds) {
    LiveHost host({"--interval", "0.1"});
    ASSERT_TRUE(host.port());
    host.get("/api/snapshot");
    std::vector<int> sockets;
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(host.port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // in progress or refused
        sockets.push_back(fd);
    }
    const std::size_t from = host.ended();
    constexpr std::size_t kRounds = 10;
    const bool came = host.wait_rounds(from + kRounds);
    for (const int fd : sockets) close(fd);
    ASSERT_TRUE(came) << "the rounds stopped while clients held the console";
    for (const RoundReport& r : host.rounds()) EXPECT_TRUE(r.completed()) << progress_line(r);
    const httplib::Result after = host.get("/api/snapshot");
    ASSERT_TRUE(after) << "the console no longer answers";
    EXPECT_EQ(after->status, 200);
}

// Start-up failures of the console end the run before the first round.
TEST(LiveConsole, BadStartsAreRefused) {
    LiveHost taken({"--interval", "0.1"});
    ASSERT_TRUE(taken.port());
    const std::string busy = "127.0.0.1:" + std::to_string(taken.port());
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--http", busy}, "console: cannot listen on " + busy + ": Address already in use"},
        {{"--http", "example.com:80"}, "IP address"},
        {{"--http", "70000"}, "port from 0 to 65535"},
        {{"--allow-write"}, "--http"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"simulate", "--rounds", "1", "--sim", VORLAN_SIM_PATH};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const HostRun run = run_host(args);
        EXPECT_EQ(run.exit_code, 2) << c.args[0] << ": a setup error";
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args[0] << ": " << run.err;
    }
}

// SIGINT ends the host at once, also while slow clients hold every worker
// of its console and go on sending: the console cuts them rather than wait
// for their requests, or for the requests' deadline.
TEST(LiveConsole, AnInterruptEndsTheHostWhileSlowClientsHoldTheConsole) {
    using namespace console_bounds;
    LiveHost host({"--interval", "0.1"});
    ASSERT_TRUE(host.port());
    host.get("/api/snapshot");
    std::vector<RawClient> slow(kWorkers * 2);
    for (RawClient& c : slow) {
        ASSERT_TRUE(c.connect(host.port()));
        ASSERT_TRUE(c.send("GET /api/snapshot HTTP/1.1\r\n"));
    }
    ASSERT_EQ(kill(host.pid(), SIGINT), 0);
    const auto asked = Clock::now();
    // Each slow client goes on sending until the host has ended.
    const bool ended = wait_until(
        [&] {
            for (RawClient& c : slow) c.send("X");
            return host.ended_by(Clock::now() + std::chrono::milliseconds(100));
        },
        asked + kHangGuard, std::chrono::milliseconds(0));
    const double took_s = std::chrono::duration<double>(Clock::now() - asked).count();
    ASSERT_TRUE(ended) << "the host still runs " << took_s << " s after SIGINT";
    // The host's own ending (the simulator stopped, the summary written) is
    // all that remains: less than a read's timeout, let alone a deadline.
    EXPECT_LT(took_s, std::chrono::duration<double>(kIoTimeout).count());
    std::printf("the host ended %.2f s after SIGINT with %zu slow clients\n", took_s, slow.size());
}

// Clients of every kind that costs the console, all at once, each with a
// fixed amount of work: slow requests, the page asked for in thousands of
// ranges, whole histories of VORLAN_ATTACK_HISTORY stored records, and a
// burst of connections. The host's peak memory grows by a bound that has
// nothing to do with the work asked for, the rounds go on meanwhile, and
// every client beyond the requests in flight is told to come back.
TEST(LiveConsole, ClientsOfEveryCostAtOnceLeaveMemoryBoundedAndTheRoundsGoing) {
    using namespace console_bounds;
    const char* asked = std::getenv("VORLAN_ATTACK_HISTORY");
    const std::size_t kStored = asked ? std::strtoul(asked, nullptr, 10) : 20000;
    constexpr std::size_t kSlow = 16, kRangers = 16, kRangeRequests = 4, kHistories = 8,
                          kBurst = 1000;
    constexpr std::size_t kRounds = 20;  // the rounds that must end while the clients work
    // What the requests in flight and the refusals cost at most, whatever
    // they ask for: the library's reading of a Range header of 8 kB takes a
    // few MB while it lasts, a history stream its SQLite cache and a piece.
    // One history answer made in memory would be twice 92 MB.
    constexpr long kBoundKb = 128 * 1024;

    TempDir dir;
    const std::string store_path = dir.file("h.db");
    const StoreResult stored = store_records(store_path, kStored);
    ASSERT_TRUE(stored.ok()) << stored.message;
    LiveHost host({"--interval", "0.1", "--history", store_path});
    ASSERT_TRUE(host.port());
    ASSERT_EQ(host.get("/")->status, 200);
    ASSERT_EQ(host.get("/api/snapshot")->status, 200);
    // What the library builds on first use (see LiveHost), for a Range and
    // for a streamed answer: here, before the workers come to it at once.
    ASSERT_EQ(host.client().Get("/", {{"Range", "bytes=0-1"}})->status, 206);
    ASSERT_EQ(host.client().Get("/api/history?to=2000-01-01")->status, 200);
    const long before_kb = peak_rss_kb(host.pid());
    const std::size_t rounds_from = host.ended();
    const std::string authority = "127.0.0.1:" + std::to_string(host.port());

    std::atomic<std::size_t> answered{0}, refused{0}, cut{0}, other{0};
    std::atomic<std::size_t> history_bytes{0};
    const auto count = [&](int status) {
        (status == 200 || status == 206 ? answered : status == 503 ? refused : other)++;
    };
    std::vector<std::future<void>> work;
    // Slow requests: a byte every 200 ms until the console cuts them.
    work.push_back(std::async(std::launch::async, [&] {
        std::vector<RawClient> slow(kSlow);
        for (RawClient& c : slow) c.connect(host.port());
        std::vector<bool> open(kSlow, true);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: " + authority + "\r\nX: " + std::string(2000, 'z');
        const auto guard = Clock::now() + kHangGuard;
        for (std::size_t at = 0; at < request.size() && Clock::now() < guard; ++at) {
            bool any = false;
            for (std::size_t i = 0; i < kSlow; ++i)
                if (open[i] && !(open[i] = slow[i].send(request.substr(at, 1)))) ++cut;
            for (const bool o : open) any = any || o;
            if (!any) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }));
    // The page in thousands of ranges, at once from each client.
    const std::string many_ranges = [] {
        std::string r = "bytes=0-";
        while (r.size() < 8000) r += ",0-";
        return r;
    }();
    for (std::size_t c = 0; c < kRangers; ++c)
        work.push_back(std::async(std::launch::async, [&] {
            for (std::size_t i = 0; i < kRangeRequests; ++i) {
                httplib::Client client = host.client();
                const httplib::Result r = client.Get("/", {{"Range", many_ranges}});
                if (!r) {
                    ++other;
                    continue;
                }
                (r->status == 416 ? answered : r->status == 503 ? refused : other)++;
            }
        }));
    // Whole histories, read as they come and not kept.
    for (std::size_t c = 0; c < kHistories; ++c)
        work.push_back(std::async(std::launch::async, [&] {
            httplib::Client client = host.client();
            const httplib::Result r = client.Get("/api/history", [&](const char*, std::size_t n) {
                history_bytes += n;
                return true;
            });
            if (!r) {
                ++other;
                return;
            }
            count(r->status);
        }));
    // A burst of connections, each with its request as soon as it is up.
    work.push_back(std::async(std::launch::async, [&] {
        std::vector<RawClient> burst(kBurst);
        for (RawClient& c : burst) c.start_connect(host.port());
        const std::string request = "GET /api/snapshot HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
        std::vector<bool> sent(kBurst);
        for (std::size_t i = 0; i < kBurst; ++i) sent[i] = burst[i].send(request);
        for (std::size_t i = 0; i < kBurst; ++i)
            count(sent[i] ? status_of(burst[i].read_to_end(Clock::now() + kHangGuard)) : 0);
    }));
    const bool rounds_went_on = host.wait_rounds(rounds_from + kRounds);
    for (auto& w : work) w.wait();
    const long peak_kb = peak_rss_kb(host.pid());
    const std::size_t rounds = host.ended() - rounds_from;

    std::printf(
        "%zu slow, %zu x %zu ranged, %zu histories of %zu records, a burst of %zu:\n"
        "  host peak RSS %ld kB before, %ld kB after (+%ld kB); %zu rounds meanwhile\n"
        "  answered %zu, refused 503 %zu, slow cut %zu, neither %zu; history bytes %zu\n",
        kSlow, kRangers, kRangeRequests, kHistories, kStored, kBurst, before_kb, peak_kb,
        peak_kb - before_kb, rounds, answered.load(), refused.load(), cut.load(), other.load(),
        history_bytes.load());
    ASSERT_GT(peak_kb, 0) << "the host is gone";
    EXPECT_TRUE(rounds_went_on) << "fewer than " << kRounds << " rounds ended under the load";
    if (kPeakIsTheProgramsOwn) {
        EXPECT_LT(peak_kb - before_kb, kBoundKb)
            << "the host's memory grew with the work asked for";
    }
    EXPECT_EQ(cut.load(), kSlow) << "slow clients still held the console";
    EXPECT_EQ(other.load(), 0u) << "clients reset or left without an answer";
    EXPECT_EQ(answered + refused, kRangers * kRangeRequests + kHistories + kBurst);
    for (const RoundReport& r : host.rounds()) EXPECT_TRUE(r.completed()) << progress_line(r);
}

// Broken rounds are part of count and of the times as well, so a round that ran into a timeout
// shows in max_ms.
struct RoundTimes {
    std::size_t count = 0;
    std::size_t broken = 0;
    double median_ms = 0, max_ms = 0;
};

// Takes the rounds from `from` up to but not including `to`, and stops early if fewer were
// reported.
RoundTimes times_of(const std::vector<RoundReport>& rounds, std::size_t from, std::size_t to) {
    RoundTimes t;
    std::vector<double> ms;
    for (std::size_t i = from; i < to && i < rounds.size(); ++i) {
        if (!rounds[i].completed()) ++t.broken;
        // Divides by 1000 to get milliseconds: a count of 1500 becomes 1.5.
        ms.push_back(static_cast<double>(rounds[i].duration.count()) / 1000.0);
    }
    t.count = ms.size();
    // Leaves the times at 0. The lines below need at least one element.
    if (ms.empty()) return t;
    std::sort(ms.begin(), ms.end());
    // The lower of the two middle values when the number is even: of 4 times it takes index 1, of
    // 5 index 2.
    t.median_ms = ms[(ms.size() - 1) / 2];
    t.max_ms = ms.back();
    return t;
}

// Fifty clients polling /api/snapshot ten times a second leave the rounds as
// they were. A fixed amount of work: each client sends at least
// VORLAN_LOAD_REQUESTS requests (300 for half a minute), and goes on until
// as many rounds have ended under the load as were timed before it; the
// figures are printed side by side.
TEST(LiveConsole, RoundsKeepTheirTimeUnderLoad) {
    constexpr int kClients = 50;
    const char* asked = std::getenv("VORLAN_LOAD_REQUESTS");
    const int requests = asked ? std::atoi(asked) : 20;
    LiveHost host({"--interval", "0.1"});
    ASSERT_TRUE(host.port());
    host.get("/api/snapshot");
    // As many rounds before the load as under it (one every 0.1 s), so that
    // the two columns are alike.
    const auto kRounds = static_cast<std::size_t>(requests);
    ASSERT_TRUE(host.wait_rounds(kRounds));
    const std::size_t load_from = host.ended();

    std::atomic<int> answered{0}, failed{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
            httplib::Client client = host.client();
            auto next = Clock::now();
            const auto give_up = next + kHangGuard;
            for (int i = 0; i < requests || host.ended() < load_from + kRounds; ++i) {
                if (Clock::now() > give_up) return;  // the rounds stopped: judged below
                const httplib::Result r = client.Get("/api/snapshot");
                (r && r->status == 200 ? answered : failed)++;
                next += std::chrono::milliseconds(100);
                std::this_thread::sleep_until(next);
            }
        });
    for (std::thread& t : clients) t.join();
    const std::vector<RoundReport> rounds = host.rounds();
    const RoundTimes before = times_of(rounds, load_from - kRounds, load_from);
    const RoundTimes during = times_of(rounds, load_from, rounds.size());

    std::printf(
        "round time ms    rounds  broken  median     max\n"
        "before load   %9zu %7zu %7.1f %7.1f\n"
        "during load   %9zu %7zu %7.1f %7.1f\n"
        "%d clients, %d requests each at least: %d answered, %d failed\n",
        before.count, before.broken, before.median_ms, before.max_ms, during.count, during.broken,
        during.median_ms, during.max_ms, kClients, requests, answered.load(), failed.load());
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GE(answered.load(), kClients * requests);
    EXPECT_GE(during.count, kRounds) << "the rounds stopped under the load";
    EXPECT_EQ(during.broken, 0u);
    // A round that waited for the server would take a response timeout or more.
    const double timeout_ms = std::chrono::duration<double, std::milli>(kTestTimeout).count();
    EXPECT_LT(during.max_ms, timeout_ms) << "a round under the load took a response timeout";
}

}  // namespace

namespace {

// Several controllers on one line, one of them dead from the start: each has
// its own view, made of its own rounds, so the dead one is told lost while
// the other answers, in the API, the metrics and the page's tiles.
class DeadSlaveConsole : public ::testing::Test {
protected:
    static std::vector<std::string> args(bool writable = false) {
        std::vector<std::string> a{"--slaves",    "1,2",       "--interval",
                                   "0.2",         "--timeout", std::to_string(kTestTimeout.count()),
                                   "--line-lost", "1"};
        if (writable) a.push_back("--allow-write");
        a.insert(a.end(), {"--", "--dead", "2"});
        return a;
    }

    // The tiles once slave 1 has shown a completed round and slave 2 is lost.
    static Json::Value tiles_settled(const LiveHost& host) {
        Json::Value tiles;
        const bool settled = wait_until(
            [&] {
                const httplib::Result r = host.client().Get("/api/controllers");
                if (!r || r->status != 200) return false;
                tiles = json_of(r->body)["controllers"];
                return tiles.size() == 2 && tiles[0]["round"].asInt() > 0 &&
                       tiles[1]["state"].asString() == "lost";
            },
            Clock::now() + kHangGuard, std::chrono::milliseconds(50));
        EXPECT_TRUE(settled) << "the tiles never settled: " << tiles.toStyledString();
        return tiles;
    }
};

// Whether `text` is sound Prometheus text: each family's HELP and TYPE once,
// before its samples, and all of a family's samples together. What it finds
// wrong, else nothing.
std::string metrics_problem(const std::string& text) {
    std::map<std::string, int> typed;  // family -> times its TYPE was seen
    std::set<std::string> closed;      // families whose lines have ended
    std::string current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("# TYPE ", 0) == 0 || line.rfind("# HELP ", 0) == 0) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (name != current) {
                if (closed.count(name)) return "family " + name + " is split: " + line;
                if (!current.empty()) closed.insert(current);
                current = name;
            }
            if (line[2] == 'T' && ++typed[name] > 1) return "a second TYPE for " + name;
            continue;
        }
        const std::string name = line.substr(0, line.find_first_of("{ "));
        if (name != current) return "a sample away from its family: " + line;
    }
    return {};
}

TEST_F(DeadSlaveConsole, MetricsAndApisAreEachControllers) {
    LiveHost host(args());
    ASSERT_TRUE(host.port());
    const Json::Value tiles = tiles_settled(host);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]["slave"].asInt(), 1);
    EXPECT_EQ(tiles[0]["state"].asString(), "answering") << tiles.toStyledString();
    EXPECT_EQ(tiles[1]["slave"].asInt(), 2);
    EXPECT_EQ(tiles[1]["round"].asInt(), 0) << "the dead one never completed a round";

    const std::string all = host.get("/metrics")->body;
    EXPECT_EQ(metrics_problem(all), "") << all;
    EXPECT_NE(all.find("vorlan_up{slave=\"1\"} 1\n"), std::string::npos) << all;
    EXPECT_NE(all.find("vorlan_up{slave=\"2\"} 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find("vorlan_value{slave=\"1\",name=\""), std::string::npos) << all;
    // A lost controller's genset values are left out; its line figures stay.
    EXPECT_EQ(all.find("vorlan_value{slave=\"2\""), std::string::npos) << all;
    EXPECT_NE(all.find("vorlan_requests_sent_total{slave=\"2\",request=\""), std::string::npos)
        << all;
    // Every series here is a controller's.
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);)
        if (line[0] != '#') {
            EXPECT_NE(line.find("{slave=\""), std::string::npos) << "unlabelled: " << line;
        }

    const httplib::Result two = host.client().Get("/metrics?slave=2");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->status, 200);
    EXPECT_EQ(metrics_problem(two->body), "") << two->body;
    EXPECT_NE(two->body.find("vorlan_up{slave=\"2\"} 0\n"), std::string::npos) << two->body;
    EXPECT_EQ(two->body.find("slave=\"1\""), std::string::npos) << two->body;

    struct Case {
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"/api/values", 200},         {"/api/values?slave=1", 200}, {"/api/snapshot?slave=1", 200},
        {"/api/live?slave=1", 200},   {"/api/trend?slave=1", 200},  {"/api/stats?slave=2", 503},
        {"/api/values?slave=2", 503}, {"/api/live?slave=2", 200},   {"/api/values?slave=3", 404},
        {"/api/values?slave=x", 404}, {"/metrics?slave=3", 404},
    };
    for (const Case& c : cases) {
        const httplib::Result r = host.client().Get(c.path);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path << ": " << r->body;
    }
    // Without slave= the page's view is the first controller's.
    const Json::Value live = json_of(host.get("/api/live")->body);
    EXPECT_EQ(live["slave"].asInt(), 1) << live.toStyledString();
    EXPECT_EQ(json_of(host.get("/api/live?slave=1")->body)["slave"].asInt(), 1);
    // The dead one's page view tells it lost, with nothing completed to show.
    const Json::Value dead = json_of(host.get("/api/live?slave=2")->body);
    EXPECT_EQ(dead["slave"].asInt(), 2) << dead.toStyledString();
    EXPECT_EQ(dead["round"].asInt(), 0) << dead.toStyledString();
    EXPECT_EQ(dead["line"]["state"].asString(), "lost") << dead.toStyledString();
    EXPECT_EQ(dead["table"].size(), 0u) << dead.toStyledString();
}

TEST_F(DeadSlaveConsole, PageShowsATilePerControllerAndTheChosenOnesDetail) {
    LiveHost host(args(true));
    ASSERT_TRUE(host.port());
    tiles_settled(host);
    HeadlessBrowser browser;
    std::string error;
    const auto deadline = browser_deadline();
    ASSERT_TRUE(browser.start(deadline, error)) << error;
    ASSERT_TRUE(browser.open(host.url(), 1400, 900, deadline, error)) << error;
    ASSERT_TRUE(
        browser.wait_until("window.vorlanLive && vorlanLive.draws >= 1 && "
                           "vorlanLive.tiles.length === 2",
                           deadline, error))
        << error << browser.log_tail();
    const std::string tiles_expression =
        "[...document.querySelectorAll('#controllers button')].map(b => ({slave: "
        "b.dataset.slave, state: b.dataset.state, chosen: b.classList.contains('chosen')}))";
    const Json::Value first = page_state(
        browser,
        "{tiles: " + tiles_expression +
            ", shown: !document.getElementById('controllers').hidden,"
            " rows: document.querySelectorAll('#snapshot tr').length, slave: vorlanLive.slave,"
            " writable: !document.getElementById('write-section').hidden}",
        deadline);
    ASSERT_EQ(first["tiles"].size(), 2u) << first.toStyledString();
    EXPECT_TRUE(first["shown"].asBool());
    EXPECT_EQ(first["slave"].asInt(), 1) << "the first controller is chosen unless asked";
    EXPECT_EQ(first["tiles"][0]["state"].asString(), "answering") << first.toStyledString();
    EXPECT_TRUE(first["tiles"][0]["chosen"].asBool());
    EXPECT_EQ(first["tiles"][1]["state"].asString(), "lost") << first.toStyledString();
    EXPECT_GT(first["rows"].asInt(), 0) << "the first controller's snapshot is drawn";
    EXPECT_TRUE(first["writable"].asBool()) << "the writes are the first controller's";

    // A click on the dead one's tile shows it lost, with nothing of the other's left.
    ASSERT_TRUE(browser.evaluate(
        "document.querySelector('#controllers button[data-slave=\"2\"]').click(), 1", deadline,
        error))
        << error;
    ASSERT_TRUE(browser.wait_until(
        "vorlanLive.slave === 2 && document.getElementById('line').className === 'line lost'",
        deadline, error))
        << error << browser.log_tail();
    const Json::Value dead = page_state(
        browser,
        "{tiles: " + tiles_expression +
            ", rows: document.querySelectorAll('#snapshot tr').length, address: location.search,"
            " writable: !document.getElementById('write-section').hidden,"
            " answered: [...document.querySelectorAll('#stats tbody tr')]"
            ".reduce((n, r) => n + Number(r.cells[2].textContent), 0)}",
        deadline);
    EXPECT_EQ(dead["rows"].asInt(), 0) << dead.toStyledString();
    EXPECT_EQ(dead["answered"].asInt(), 0)
        << "the statistics drawn are the dead one's: " << dead.toStyledString();
    EXPECT_TRUE(dead["tiles"][1]["chosen"].asBool()) << dead.toStyledString();
    EXPECT_EQ(dead["address"].asString(), "?slave=2");
    EXPECT_FALSE(dead["writable"].asBool()) << "a write from here would reach slave 1";
    EXPECT_TRUE(browser.screenshot(VORLAN_ARTEFACTS "/live-controllers.png", deadline, error))
        << error;

    // ?slave=N in the address chooses as a click does.
    ASSERT_TRUE(browser.open(host.url() + "?slave=1", 1400, 900, deadline, error)) << error;
    ASSERT_TRUE(
        browser.wait_until("window.vorlanLive && vorlanLive.draws >= 1 && "
                           "vorlanLive.slave === 1",
                           deadline, error))
        << error << browser.log_tail();
}

}  // namespace
