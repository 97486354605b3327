/*
 * Counts exchanges and rounds apart for each attached controller, and puts them out as a table and
 * a JSON file. Exchanges arrive through the sink set in attach, rounds through round_ended. Both
 * find their counters by the order of the attach calls, which must therefore match the stations in
 * the reports.
 */
#include "tools/host/run/RunStats.h"

#include "tools/host/views/Console.h"
#include "tools/host/views/StatsReport.h"

using line::LineAnswer;
using line::LineRequest;
using line::LineTransport;
using line::RequestStats;
using line::RoundReport;
using line::StatsSnapshot;

void RunStats::attach(LineTransport& transport, int slave) {
    counted_.emplace_back();
    Counted& counted = counted_.back();
    counted.slave = slave;
    // The sink keeps a reference to this entry: a deque leaves it valid when more are added at the
    // end, and this object must outlive the sink's use.
    transport.set_exchange_sink([&counted](std::uint64_t, const LineRequest& request,
                                           const LineAnswer& answer,
                                           std::chrono::microseconds latency) {
        counted.stats.record(request, answer, latency);
    });
}

StatsSnapshot RunStats::snapshot_of(std::size_t station) const {
    return station < counted_.size() ? counted_[station].stats.snapshot()
                                     : RequestStats().snapshot();
}

std::vector<SlaveStats> RunStats::all() const {
    std::vector<SlaveStats> all;
    for (const Counted& counted : counted_)
        all.push_back({counted.slave, counted.stats.snapshot()});
    return all;
}

void RunStats::round_ended(const RoundReport& report) {
    if (report.station >= counted_.size()) return;
    counted_[report.station].stats.record_round(report, std::chrono::system_clock::now());
    ++rounds_;
    // rounds_ counts the reports of all controllers together, so with every_ 10 and two
    // controllers the file is written at each 20th report.
    const int every_rounds = every_ * static_cast<int>(counted_.size());
    if (!path_.empty() && every_ > 0 && rounds_ % every_rounds == 0) write_file();
}

void RunStats::show_table() const {
    std::string table = stats_table(all());
    if (!table.empty() && table.back() == '\n') table.pop_back();
    say(table);
}

void RunStats::finish() {
    show_table();
    if (!path_.empty()) write_file();
}

void RunStats::write_file() {
    std::string error;
    if (write_stats_file(stats_json(all()), path_, console().out_fd(), error)) {
        file_failed_ = false;
        return;
    }
    // Only the first of a run of failures is told; a successful write arms the message again.
    if (!file_failed_) say("statistics: " + error);
    file_failed_ = true;
}
