#include "tests/bench/Operations.h"

#include <atomic>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <tuple>

#include "device/LocalTimeCache.h"
#include "vorlan/alarm_rows.h"
#include "vorlan/command_codes.h"
#include "vorlan/poll_plan.h"
#include "vorlan/signal_names.h"

namespace {

constexpr bool plan_fits_controller() {
    constexpr std::size_t coils = std::tuple_size_v<decltype(BenchController::coils)>;
    constexpr std::size_t registers = std::tuple_size_v<decltype(BenchController::registers)>;
    for (const PollStep& step : kPollPlan) {
        const auto end = static_cast<std::size_t>(step.address + step.count);
        if (end > (step.kind == AnswerKind::bits ? coils : registers)) return false;
    }
    return true;
}
static_assert(plan_fits_controller(), "the bench controller answers every read of a round");

void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

volatile float g_value_sink;

// 803 answers with the address of the document: a pointer, 4 bytes on the
// gateway and 8 on a 64-bit build machine.
constexpr int kReferenceSize = sizeof(Json::Value*);

// Where each operation starts.
void fresh(BenchDriver&) {}
void in_mode_0(BenchDriver& b) { b.configure(mode_settings(0)); }

void ready_to_query(BenchDriver& b) {
    b.round();
    b.name = signal_name::battery_voltage;  // the last name tried: the longest search
    g_value_sink = b.driver->Get_Value(0, b.name);
}

void snapshot_once(BenchDriver& b) {
    b.round();
    require(b.ioctl(kSnapshotText, static_cast<int>(b.out.size())) == 0, "801 failed");
}

void reference_once(BenchDriver& b) {
    b.round();
    require(b.ioctl(kSnapshotReference, kReferenceSize) == 0, "803 failed");
}

void with_thresholds(BenchDriver& b) { b.settings = threshold_settings(); }

// The measured operations.
void poll_round(BenchDriver& b) { b.round(); }
void query(BenchDriver& b) { g_value_sink = b.driver->Get_Value(0, b.name); }
void snapshot_text(BenchDriver& b) { b.ioctl(kSnapshotText, static_cast<int>(b.out.size())); }
void snapshot_reference(BenchDriver& b) { b.ioctl(kSnapshotReference, kReferenceSize); }
void outcome(BenchDriver& b) { b.ioctl(0, 4); }
void init_setting(BenchDriver& b) { b.driver->InitSetting(b.settings); }

// That each measurement did what its name says.
void round_completed(BenchDriver& b) {
    require(b.driver->data_ready_ && b.driver->request_tag_ == kLastPollTag, "round incomplete");
}
void bits_reported(BenchDriver& b) {
    round_completed(b);
    require(b.driver->alarm_seq_ == 1 + std::size(kAlarmRows), "bit reports missing");
}
void value_read(BenchDriver&) { require(g_value_sink == 27.1f, "wrong battery voltage"); }
void rebuilt(BenchDriver& b) {
    require(b.driver->json_time_ == b.driver->last_update_, "snapshot not rebuilt");
    require(b.retlen > 1000, "801 gave no whole snapshot");
}
void whole_text(BenchDriver& b) { require(b.retlen > 1000, "801 gave no whole snapshot"); }
void reference_given(BenchDriver& b) {
    require(b.retlen == kReferenceSize, "803 gave no reference");
}
void outcome_given(BenchDriver& b) {
    int outcome;
    std::memcpy(&outcome, b.out.data(), sizeof outcome);
    require(b.retlen == 4 && outcome == kOutcomePending, "no outcome");
}
void thresholds_read(BenchDriver& b) {
    require(b.driver->b_mode_ == 3 && b.driver->alarm_ids_.size() == 32, "thresholds not read");
}

// The local time an hour on at every reading: each reading renews the zone's
// offset, as the first reading of every hour does.
LocalTimeCache g_renewing_cache;
std::time_t g_renewing_time = std::time(nullptr);
boost::posix_time::ptime g_time_sink;

void read_local_time_an_hour_on(BenchDriver&) {
    g_renewing_time += 3600;
    g_time_sink = g_renewing_cache.at(g_renewing_time);
}

void local_time_read(BenchDriver&) { require(!g_time_sink.is_not_a_date_time(), "no local time"); }

}  // namespace

BenchDriver::BenchDriver(LocalClock clock) : driver(std::make_unique<VorlanProbe>()) {
    if (clock == LocalClock::new_second) driver->clock_.local_now = &new_second_local_now;
    AttachHostSeam(*driver, &seam);
    configure(Json::Value(Json::objectValue));
}

void BenchDriver::configure(const Json::Value& config) { driver->InitV(nullptr, 1, config); }

void BenchDriver::round() { run_round(*driver, seam, controller); }

int BenchDriver::ioctl(int code, int outlen) {
    return driver->DeviceIoControl(code, nullptr, 0, out.data(), outlen, retlen);
}

Json::Value mode_settings(int mode) {
    Json::Value config(Json::objectValue);
    config["appSetting"]["b_mode"] = mode;
    return config;
}

// One member per reported alarm bit, as a site's configuration gives them.
Json::Value threshold_settings() {
    Json::Value config = mode_settings(3);
    Json::Value& thresholds = config["thresholdSetting"];
    int n = 0;
    for (const AlarmRow& row : kAlarmRows) {
        Json::Value& entry = thresholds[row.signal];
        entry["SignalName"] = row.signal;
        entry["NMAlarmID"] = "0418" + std::to_string(100 + n);
        entry["ID"] = 5156000 + n;
        entry["SignalNumber"] = n + 1;
        ++n;
    }
    require(thresholds.size() == 32, "32 thresholdSetting members");
    return config;
}

const Operation kOperations[] = {
    {"round_mode1", "poll round in mode 1: RefreshStatus, 22 answers, RoundDone", fresh, poll_round,
     nullptr, round_completed},
    {"round_mode0", "poll round in mode 0: the same and 32 bit reports", in_mode_0, poll_round,
     nullptr, bits_reported},
    {"get_value", "Get_Value of \"电池电压\"", ready_to_query, query, nullptr, value_read},
    {"get_value_during_rounds", "Get_Value while another thread completes rounds", ready_to_query,
     query, nullptr, value_read, true},
    {"snapshot_first", "801 after a new round: rebuild and serialisation", fresh, snapshot_text,
     poll_round, rebuilt},
    {"snapshot_repeat", "801 again, no new round", snapshot_once, snapshot_text, nullptr,
     whole_text},
    {"snapshot_reference", "803, no new round", reference_once, snapshot_reference, nullptr,
     reference_given},
    {"outcome_query", "outcome of the last write: code 0, 4-byte out", fresh, outcome, nullptr,
     outcome_given},
    {"init_thresholds", "InitSetting in mode 3 with 32 thresholdSetting members", with_thresholds,
     init_setting, nullptr, thresholds_read},
    // Once an hour a reading of the local clock looks the zone up again; it
    // is counted apart from whichever operation happens to make it.
    {"local_time_renewal",
     "the reading of the local clock that renews the zone's offset, once an hour", fresh,
     read_local_time_an_hour_on, nullptr, local_time_read},
};
const std::size_t kOperationCount = std::size(kOperations);

bool parse_local_clock(const std::string& text, LocalClock& clock) {
    if (text == "same-second") {
        clock = LocalClock::same_second;
        return true;
    }
    if (text == "new-second") {
        clock = LocalClock::new_second;
        return true;
    }
    return false;
}

// Without a line to wait for, rounds complete many times a second. This
// clock reads another second each time, so that every call meets a second
// the cache does not hold, as calls a second apart do. It goes round the same
// half minute from the start of the zone's span, so that values stay fresh
// without rounds in between and the span is never renewed: that reading is
// counted apart (local_time_renewal). Rounds and queries on two threads may
// read it both.
boost::posix_time::ptime new_second_local_now() {
    static LocalTimeCache cache;
    static const std::time_t start = std::time(nullptr);
    static std::atomic<unsigned> readings{0};
    return cache.at(start + static_cast<std::time_t>(readings++ % 30));
}
