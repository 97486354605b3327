// What the live console costs the bench host as a run goes on: `simulate
// --interval 0` without the console, with it, and with it polled as the page
// polls it, the host's CPU a round, its main thread's share of a core and its
// resident memory over spans of rounds, and how long it takes to end after
// SIGINT.
//
//   console_cost VORLAN_HOST plain|http|polled ROUND...
//
// Each ROUND starts a span of kSpan rounds; the run ends after the last one.
#include <httplib.h>
#include <json/reader.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/PipedChild.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSpan = 100;
constexpr auto kPagePoll = std::chrono::milliseconds(400);  // as live.js polls

// CPU time of one thread so far, from the scheduler's own count.
double thread_cpu_ms(pid_t pid, const std::string& tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + tid + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e6;
}

struct Sample {
    Clock::time_point at;
    double process_ms = 0;  // every thread's
    double main_ms = 0;
    double rss_kb = 0;
};

Sample sample(pid_t pid) {
    Sample s;
    s.at = Clock::now();
    const std::string task = "/proc/" + std::to_string(pid) + "/task/";
    // Threads of the host never end before it does, so the sum is its whole CPU.
    for (const auto& entry : std::filesystem::directory_iterator(task))
        s.process_ms += thread_cpu_ms(pid, entry.path().filename().string());
    s.main_ms = thread_cpu_ms(pid, std::to_string(pid));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atof(line.c_str() + 6);
    return s;
}

// Polls /api/live and, on a new round, /api/trend, as the page does.
class PageClient {
public:
    PageClient(std::string host, int port) : host_(std::move(host)), port_(port) {
        thread_ = std::thread([this] { run(); });
    }
    ~PageClient() {
        stop_ = true;
        thread_.join();
    }
    int requests() const { return requests_; }
    int failed() const { return failed_; }

private:
    void run() {
        int round = -1;
        while (!stop_) {
            const auto next = Clock::now() + kPagePoll;
            httplib::Client client(host_, port_);
            ++requests_;
            const httplib::Result live = client.Get("/api/live");
            if (!live || live->status != 200) {
                ++failed_;
            } else {
                Json::Value page;
                std::istringstream(live->body) >> page;
                if (page["round"].asInt() != round) {
                    round = page["round"].asInt();
                    ++requests_;
                    const httplib::Result trend = client.Get("/api/trend");
                    if (!trend || trend->status != 200) ++failed_;
                }
            }
            std::this_thread::sleep_until(next);
        }
    }
    std::string host_;
    int port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0}, failed_{0};
    std::thread thread_;
};

// The number of moments in the trend and its size.
std::string trend_size(const std::string& host, int port) {
    httplib::Client client(host, port);
    const httplib::Result trend = client.Get("/api/trend");
    if (!trend || trend->status != 200) return "-";
    Json::Value doc;
    std::istringstream(trend->body) >> doc;
    return std::to_string(doc["times"].size()) + " / " + std::to_string(trend->body.size() / 1024) +
           " kB";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_cost VORLAN_HOST plain|http|polled ROUND...\n");
        return 2;
    }
    const std::string mode = argv[2];
    std::vector<int> starts;
    for (int i = 3; i < argc; ++i) starts.push_back(std::atoi(argv[i]));
    std::vector<std::string> args{argv[1], "simulate", "--interval", "0"};
    if (mode != "plain") args.insert(args.end(), {"--http", "127.0.0.1:0"});

    PipedChild host;
    std::string error;
    if (!host.start(args, 2, {ChildStream::file(1, "/dev/null")}, true, error)) {
        std::fprintf(stderr, "console_cost: %s\n", error.c_str());
        return 1;
    }
    const std::regex console(R"(live console at http://([0-9.]+):([0-9]+)/)");
    const std::regex round_line(R"(^round ([0-9]+)[: ])");
    std::string address;
    int port = 0;
    std::unique_ptr<PageClient> client;

    std::printf("%s: %s, spans of %d rounds\n", mode.c_str(), argv[1], kSpan);
    std::printf("%8s %9s %12s %12s %9s %16s\n", "round", "rounds/s", "CPU ms/round", "main thread",
                "RSS MB", "trend moments");
    std::size_t next = 0;
    Sample from;
    std::string line;
    while (next < starts.size() &&
           host.next_line(line, Clock::now() + std::chrono::minutes(5)) == PipedChild::Read::line) {
        std::smatch m;
        if (std::regex_search(line, m, console)) {
            address = m[1];
            port = std::stoi(m[2]);
            if (mode == "polled") client = std::make_unique<PageClient>(address, port);
            continue;
        }
        if (!std::regex_search(line, m, round_line)) continue;
        const int round = std::stoi(m[1]);
        if (round == starts[next]) from = sample(host.pid());
        if (round != starts[next] + kSpan) continue;
        const Sample to = sample(host.pid());
        const double wall_ms = std::chrono::duration<double, std::milli>(to.at - from.at).count();
        std::printf("%8d %9.1f %12.2f %11.1f%% %9.1f %16s\n", starts[next],
                    kSpan / wall_ms * 1000.0, (to.process_ms - from.process_ms) / kSpan,
                    100.0 * (to.main_ms - from.main_ms) / wall_ms, to.rss_kb / 1024.0,
                    port ? trend_size(address, port).c_str() : "-");
        std::fflush(stdout);
        ++next;
    }
    client.reset();
    const auto asked = Clock::now();
    kill(host.pid(), SIGINT);
    while (host.next_line(line, asked + std::chrono::minutes(5)) == PipedChild::Read::line) {
    }
    const std::optional<int> status = host.wait(asked + std::chrono::minutes(5));
    const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    std::printf("SIGINT to exit: %.0f ms (status %d)\n", stop_ms, status ? *status : -1);
    if (!status) host.stop(std::chrono::seconds(5));
    return 0;
}
