#include "tools/host/HistoryRecording.h"

#include <utility>

#include "tools/host/Console.h"

Setup HistoryRecording::open(const std::string& path, EventDetector::Options detection,
                             const DutyPlan& duties) {
    const StoreResult opened = store_.open(path, HistoryStore::Mode::write);
    if (!opened.ok()) return SetupError{ExitCode::usage, "history: " + opened.message};
    // Two hosts writing one store would interleave their rounds and events.
    const std::string busy = writer_lock_.lock(path + "-host.lock", path);
    if (!busy.empty()) {
        store_.close();
        return SetupError{ExitCode::usage, "history: " + busy};
    }
    recorder_.emplace(store_, std::move(detection), [this](const HistoryEvent& event) {
        say(event_line(event, Zone::local));
        if (event_watcher_) event_watcher_(event);
        recorded_.push_back(event);
    });
    if (const StoreResult planned = recorder_->plan_duties(duties, moment_now().utc_ms);
        !planned.ok()) {
        recorder_.reset();
        store_.close();
        return SetupError{ExitCode::usage, "history: " + planned.message};
    }
    duty_plan_ = duties;
    return std::nullopt;
}

void HistoryRecording::saved(int round, const unsigned char* data, unsigned len) {
    // In scenario time the moment is known once the round's report is in.
    Pending pending{clock_.scenario_time() ? Moment{} : moment_now(), round,
                    std::vector<unsigned char>(data, data + len)};
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(pending));
}

void HistoryRecording::round_ended(const RoundReport& report) {
    if (!recorder_) return;
    // The round's totals as the line counted them. Per-request figures are
    // not kept by the line yet; they go here once it does.
    LineFigures line;
    line.requests = report.requests;
    line.errors = report.errors;
    line.round_ms = static_cast<double>(report.duration.count()) / 1000.0;
    clock_.round_ended(report.number);
    store_pending(report.number, line);
    // A write that took the line, or our own stop, says nothing of the line.
    const bool failed = !report.completed() && report.end != RoundEnd::command_took_line &&
                        report.end != RoundEnd::interrupted;
    const Moment at = clock_.round(report.number);
    note(failed ? recorder_->failed_round(at) : recorder_->tick(at));
    if (listener_ && !report.completed()) listener_->round_broken(line);
    store_taken();
}

void HistoryRecording::idle() {
    if (!recorder_) return;
    note(recorder_->tick(clock_.now()));
    store_taken();
}

void HistoryRecording::finish() {
    if (!recorder_) return;
    store_pending(std::nullopt, std::nullopt);
    store_taken();
}

void HistoryRecording::take_event(HistoryEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.push_back(std::move(event));
}

void HistoryRecording::store_taken() {
    std::vector<HistoryEvent> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.swap(taken_);
    }
    if (!taken.empty()) note(recorder_->events(taken));
}

void HistoryRecording::store_pending(std::optional<int> round,
                                     const std::optional<LineFigures>& line) {
    std::deque<Pending> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!pending_.empty() && (!round || pending_.front().round <= *round)) {
            due.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
    }
    for (const Pending& p : due) {
        const bool its_round = round && p.round == *round;
        const std::optional<LineFigures> figures = its_round ? line : std::nullopt;
        const Moment at = clock_.scenario_time() ? clock_.round(p.round) : p.at;
        note(recorder_->saved(at, p.round, p.bytes.data(), p.bytes.size(), figures));
        if (listener_) listener_->record_saved(at, p.round, p.bytes, figures);
    }
}

void HistoryRecording::note(const StoreResult& result) {
    if (!recorded_.empty()) {
        if (listener_) listener_->events_recorded(recorded_, result.ok());
        if (stored_watcher_ && result.ok()) stored_watcher_();
        recorded_.clear();
    }
    if (result.ok()) return;
    const std::string text = "history: " + result.message;
    say(text);
    if (first_failure_.empty()) first_failure_ = text;
}
