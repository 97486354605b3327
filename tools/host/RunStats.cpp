#include "tools/host/RunStats.h"

#include "tools/host/Console.h"
#include "tools/host/StatsReport.h"

void RunStats::attach(LineTransport& transport) {
    transport.set_exchange_sink(
        [this](std::uint64_t, const LineRequest& request, const LineAnswer& answer,
               std::chrono::microseconds latency) { stats_.record(request, answer, latency); });
}

void RunStats::round_ended(const RoundReport& report) {
    stats_.record_round(report, std::chrono::system_clock::now());
    ++rounds_;
    if (!path_.empty() && every_ > 0 && rounds_ % every_ == 0) write_file();
}

void RunStats::show_table() const {
    std::string table = stats_table(stats_.snapshot());
    if (!table.empty() && table.back() == '\n') table.pop_back();
    say(table);
}

void RunStats::finish() {
    show_table();
    if (!path_.empty()) write_file();
}

void RunStats::write_file() {
    std::string error;
    if (write_stats_file(stats_.snapshot(), path_, console().out_fd(), error)) {
        file_failed_ = false;
        return;
    }
    if (!file_failed_) say("statistics: " + error);
    file_failed_ = true;
}
