#include "tools/host/session/LiveConsole.h"

#include <chrono>
#include <cmath>

#include "tools/console/LivePage.h"
#include "tools/console/WriteToken.h"
#include "tools/host/run/WriteOperands.h"
#include "tools/host/views/Console.h"

using line::RoundReport;

namespace {

// Between rounds the view is made again this often, so that the age of what
// it shows reads right to the second.
constexpr std::int64_t kRepublishMs = 1000;

bool is_line_event(const HistoryEvent& event) {
    return event.kind == EventKind::line_lost || event.kind == EventKind::line_restored;
}

}  // namespace

LiveConsole::LiveConsole(Session& session) : session_(session) {}

LiveConsole::~LiveConsole() {
    if (observing_) session_.observers().remove(*this);
    if (server_) server_->stop();
}

Setup LiveConsole::start(const HostOptions& options) {
    if (options.http.empty()) return std::nullopt;
    std::string error;
    ConsoleServer::Settings settings;
    settings.address = *parse_http_address(options.http, error);  // checked as it was parsed
    settings.history_store = options.history;
    settings.page = live_page();
    if (options.allow_write) {
        settings.token = make_write_token();
        settings.writer = [this](const std::string& operand, const std::string& client) {
            return write(operand, client);
        };
    }
    server_ = std::make_unique<ConsoleServer>(board_, std::move(settings));
    if (!server_->start(error)) return SetupError{ExitCode::usage, "console: " + error};

    session_.observers().add(*this, Follows::first_controller);
    observing_ = true;

    const std::string url = "http://" + server_->address().authority() + "/";
    say("vorlan-host: live console at " + url);
    if (options.allow_write) {
        // For the person at this terminal only: whoever has it can write.
        say("vorlan-host: writes need the token " + server_->token() + "; or open " + url +
            "#token=" + server_->token());
    }
    return std::nullopt;
}

void LiveConsole::round_ended(const std::shared_ptr<const RoundFacts>& round) {
    if (round->completed()) builder_.completed(round, round->at.utc_ms);
    line_events(round->line_events);
    latest_ = round->report;
    line_ = round->line;
    publish(round->at);
}

void LiveConsole::events(const std::vector<HistoryEvent>& events, bool) {
    // The line's own events come from the line's watch, with or without a
    // store, so they are told once.
    bool shown = false;
    for (const HistoryEvent& event : events) {
        if (is_line_event(event)) continue;
        builder_.event(event);
        shown = true;
    }
    if (shown && latest_.number > 0) publish(moment_now());
}

void LiveConsole::idle(const IdleMoment& moment) {
    line_events(moment.line_events);
    line_ = moment.line;
    if (latest_.number == 0) return;
    if (moment.changed || moment.at.steady_ms - published_ms_ >= kRepublishMs) publish(moment.at);
}

void LiveConsole::line_events(const std::vector<HistoryEvent>& events) {
    for (const HistoryEvent& event : events) {
        builder_.event(event);
        // The store prints its own; without one the terminal is told here.
        if (!session_.recording().is_open()) say(event_line(event, Zone::local));
    }
}

void LiveConsole::publish(const Moment& at) {
    published_ms_ = at.steady_ms;
    builder_.duty(session_.recording().duty());
    // The watch's state as it last decided it, and its age now.
    LineStatus line = line_;
    line.at_ms = at.utc_ms;
    board_.publish(builder_.round(
        latest_, [this] { return session_.stats().snapshot(); }, at.utc_ms, line));
}

ConsoleServer::WriteReply LiveConsole::write(const std::string& operand,
                                             const std::string& client) {
    std::vector<RegisterWrite> writes;
    std::string error;
    if (!parse_writes({operand}, writes, error)) return {400, error};
    ConsoleServer::WriteReply reply;
    const WriteSource source{WriteOrigin::console, "console " + client};
    for (const RegisterWrite& w : writes) {
        const WriteReport report = session_.writes().write(source, w);
        reply.text += describe_write(w) + ": " + report.describe();
        if (report.outcome == WriteOutcome::refused)
            reply.status = 403;
        else if (report.outcome != WriteOutcome::confirmed)
            reply.status = 502;
    }
    // With a store the write is printed as its event.
    if (!session_.recording().is_open()) say("vorlan-host: console: " + reply.text);
    return reply;
}
