// Four drivers taking turns on a modelled line at 9600 8N1: each exchange
// takes its time on the wire (the request, 3.5 characters, the answer, the
// 3.5 characters the host keeps after it), a slave that does not answer the
// response timeout, and the line's wait for quiet after a failure one more.
// What the line's loop adds to a turn of four rounds, and what a controller
// dead from the start, or one that dies in the middle, costs the others:
// their round time, the time until it is lost and how often it is probed.
// Until the simulator serves several slaves, the line is this model.
//
//   bus_turns [SECONDS]   (each scenario with a dead controller runs SECONDS, 40 by default;
//                         the figures go to standard error, the drivers' lines nowhere)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/bench/QuietStdout.h"
#include "tools/common/CharacterTime.h"
#include "tools/line/LineBus.h"
#include "tools/line/LineTransport.h"
#include "tools/line/ResponseTimeout.h"
#include "vorlan/Vorlan.h"
#include "vorlan/poll_plan.h"

using line::BusLine;
using line::default_response_timeout;
using line::LineAnswer;
using line::LineBus;
using line::LineFault;
using line::LineRequest;
using line::LineSettings;
using line::LineTransport;
using line::RoundReport;

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::duration;
using std::chrono::milliseconds;

constexpr int kSlaves[] = {1, 2, 3, 4};

class ModelLine : public BusLine {
public:
    // `lazy`: the wait for quiet after a failure is left to the next
    // exchange, whoever's it is, as the line did before the loop asked for it.
    ModelLine(const LineSettings& settings, bool lazy)
        : lazy_(lazy),
          character_(character_time(settings.baud, settings.data_bits, settings.parity,
                                    settings.stop_bits)),
          timeout_(default_response_timeout(settings)) {}

    LineAnswer exchange(const LineRequest& request) override {
        if (lazy_ && failed_) {
            std::this_thread::sleep_for(timeout_);
            failed_ = false;
        }
        const auto start = clock::now();
        LineAnswer answer;
        const bool answers = take_answer(request.slave);
        const std::size_t count = static_cast<std::size_t>(request.count);
        if (!answers) {
            answer.fault = LineFault::timeout;
            failed_ = true;
            std::this_thread::sleep_until(start + timeout_);
            return answer;
        }
        const bool bits = request.kind == LineRequest::Kind::read_bits;
        const std::size_t data = bits ? (count + 7) / 8 : 2 * count;
        // Request, silence, answer (slave, function, count, data, CRC), silence.
        const double characters = 8 + 3.5 + static_cast<double>(5 + data) + 3.5;
        if (bits)
            answer.bits.assign(count, 0);
        else
            answer.registers.assign(count, static_cast<std::uint16_t>(request.slave));
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<clock::duration>(character_ * characters));
        return answer;
    }
    bool reopen(std::string&) override { return true; }
    const std::string& device() const override { return device_; }
    void settle() override {
        if (lazy_ || !failed_) return;
        std::this_thread::sleep_for(timeout_);
        failed_ = false;
    }
    void set_stop_flag(const std::atomic<bool>*) override {}

    // From now on `slave` answers `answers` more requests (-1: all), then none.
    void answer(int slave, int answers) {
        std::lock_guard<std::mutex> lock(mutex_);
        left_[slave] = answers;
    }
    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    bool take_answer(int slave) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = left_.find(slave);
        if (it == left_.end() || it->second < 0) return true;
        if (it->second == 0) return false;
        --it->second;
        return true;
    }

    const bool lazy_;
    duration<double, std::nano> character_;
    milliseconds timeout_;
    bool failed_ = false;  // the loop's thread only
    std::mutex mutex_;
    std::map<int, int> left_;
    const std::string device_ = "model";
};

struct Seen {
    RoundReport report;
    clock::time_point at;  // when the loop reported it
};

struct Figures {
    std::vector<Seen> rounds;
    clock::time_point started;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

double ms(clock::duration d) { return duration<double, std::milli>(d).count(); }

// Runs the four on one bus until `enough` says so.
template <class Enough, class Setup>
Figures run(LineBus::Options options, bool lazy, Setup setup, Enough enough) {
    LineSettings settings;  // 9600 8N1
    LineBus bus(nullptr);
    std::vector<std::unique_ptr<Vorlan>> drivers;
    std::vector<std::unique_ptr<LineTransport>> transports;
    for (int slave : kSlaves) {
        drivers.push_back(std::make_unique<Vorlan>());
        transports.push_back(std::make_unique<LineTransport>(bus, slave, nullptr));
        transports.back()->attach(*drivers.back());
        drivers.back()->Init(std::weak_ptr<QarnController>(), static_cast<unsigned>(slave),
                             Json::Value(Json::objectValue));
    }
    auto line = std::make_unique<ModelLine>(settings, lazy);
    ModelLine& model = *line;
    setup(model);
    Figures figures;
    figures.started = clock::now();
    bus.start(std::move(line), options);
    for (;;) {
        const auto report = bus.next_round(std::chrono::seconds(60));
        if (!report) break;
        figures.rounds.push_back({*report, clock::now()});
        if (enough(figures)) break;
    }
    bus.stop();
    return figures;
}

// The completed rounds' times of the answering controllers, and the time
// from one round of the first controller to its next, in ms.
void print_rounds(const char* name, const Figures& f, int dead_slave, double alive_median) {
    std::vector<double> times, turns;
    std::optional<clock::time_point> last_first;
    for (const Seen& s : f.rounds) {
        if (s.report.slave != dead_slave && s.report.completed())
            times.push_back(duration<double, std::milli>(s.report.duration).count());
        if (s.report.slave == kSlaves[0]) {
            if (last_first) turns.push_back(ms(s.at - *last_first));
            last_first = s.at;
        }
    }
    const double m = median(times);
    const double longest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
    std::fprintf(stderr, "%-30s rounds %3zu  median %6.1f ms, max %6.1f ms", name, times.size(), m,
                 longest);
    if (alive_median > 0) {
        const auto over = std::count_if(times.begin(), times.end(),
                                        [&](double t) { return t > 1.1 * alive_median; });
        std::fprintf(stderr, " (median %+.2f %% against all alive, %ld rounds over +10 %%)",
                     (m / alive_median - 1) * 100, static_cast<long>(over));
    }
    std::fprintf(stderr, "  turn median %.1f ms\n", median(turns));
}

void print_loss(const Figures& f, int dead, std::optional<clock::time_point> died) {
    std::optional<clock::time_point> lost;
    int probes = 0;
    int silent = 0;
    for (const Seen& s : f.rounds) {
        if (s.report.slave != dead) continue;
        if (s.report.lost && !lost) lost = s.at;
        if (s.report.probe) ++probes;
        if (!s.report.completed() && !s.report.probe) ++silent;
    }
    const clock::time_point from = died.value_or(f.started);
    std::vector<double> turns;
    std::optional<clock::time_point> last_first;
    for (const Seen& s : f.rounds) {
        if (!lost || s.at < *lost || s.report.slave != kSlaves[0]) continue;
        if (last_first) turns.push_back(ms(s.at - *last_first));
        last_first = s.at;
    }
    std::fprintf(stderr,
                 "  slave %d: lost %.1f s after it %s, after %d failed rounds; %d probes in %.1f s "
                 "after that; turn median once lost %.1f ms\n",
                 dead, lost ? ms(*lost - from) / 1000 : -1.0, died ? "died" : "was first polled",
                 silent, probes, lost ? ms(f.rounds.back().at - *lost) / 1000 : 0.0, median(turns));
}

}  // namespace

int main(int argc, char** argv) {
    const QuietStdout quiet;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 40.0;
    LineBus::Options options;
    options.interval = std::chrono::microseconds(0);
    options.lost_after = milliseconds(10'000);
    options.lost_after_rounds = 2;
    const auto for_seconds = [seconds](const Figures& f) {
        return ms(f.rounds.back().at - f.started) >= seconds * 1000;
    };

    std::fprintf(stderr,
                 "four controllers at 9600 8N1, 22 reads a round, physical minimum 552.1 ms a "
                 "round, 2208.4 ms a turn\n");
    // All alive: ten turns.
    const Figures alive = run(
        options, false, [](ModelLine&) {},
        [](const Figures& f) { return f.rounds.size() >= 4 * 10 + 1; });
    std::vector<double> alive_times;
    for (const Seen& s : alive.rounds)
        alive_times.push_back(duration<double, std::milli>(s.report.duration).count());
    print_rounds("all alive", alive, 0, 0);
    const double alive_median = median(alive_times);

    for (const bool lazy : {true, false}) {
        const Figures dead = run(
            options, lazy, [](ModelLine& line) { line.answer(3, 0); }, for_seconds);
        print_rounds(lazy ? "slave 3 dead, lazy quiet wait" : "slave 3 dead from the start", dead,
                     3, alive_median);
        print_loss(dead, 3, std::nullopt);
    }

    // Slave 3 dies in the middle of its fourth round.
    const Figures dying = run(
        options, false, [](ModelLine& line) { line.answer(3, 3 * kPollSteps + 10); }, for_seconds);
    std::optional<clock::time_point> died;
    for (const Seen& s : dying.rounds)
        if (s.report.slave == 3 && !s.report.completed()) {
            died = s.at - s.report.duration;
            break;
        }
    print_rounds("slave 3 dies in round 4", dying, 3, alive_median);
    print_loss(dying, 3, died);
    return 0;
}
