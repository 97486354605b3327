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
    std::vector<ConsoleServer::Board> boards;
    const auto& controllers = session_.controllers();
    for (std::size_t station = 0; station < controllers.size(); ++station) {
        const int slave = controllers[station]->slave;
        followed_.push_back(std::make_unique<Followed>(
            session_.several() ? std::optional<int>(slave) : std::nullopt));
        followed_.back()->station = station;
        boards.push_back({slave, &followed_.back()->board});
    }
    server_ = std::make_unique<ConsoleServer>(std::move(boards), std::move(settings));
    if (!server_->start(error)) return SetupError{ExitCode::usage, "console: " + error};

    session_.observers().add(*this, Follows::every_controller);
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
    Followed& f = *followed_.at(round->report.station);
    if (round->completed()) f.builder.completed(round, round->at.utc_ms);
    line_events(f, round->line_events);
    f.latest = round->report;
    f.line = round->line;
    publish(f, round->at);
}

void LiveConsole::events(const std::vector<HistoryEvent>& events, bool) {
    // The line's own events come from the line's watch, with or without a
    // store, so they are told once.
    std::vector<bool> shown(followed_.size(), false);
    for (const HistoryEvent& event : events) {
        if (is_line_event(event)) continue;
        Followed& f = of_slave(event.slave);
        f.builder.event(event);
        shown[f.station] = true;
    }
    const Moment now = moment_now();
    for (const auto& f : followed_)
        if (shown[f->station] && f->latest.number > 0) publish(*f, now);
}

void LiveConsole::idle(const IdleMoment& moment) {
    Followed& f = *followed_.at(moment.station);
    line_events(f, moment.line_events);
    f.line = moment.line;
    if (f.latest.number == 0) return;
    if (moment.changed || moment.at.steady_ms - f.published_ms >= kRepublishMs)
        publish(f, moment.at);
}

LiveConsole::Followed& LiveConsole::of_slave(int slave) {
    const auto& controllers = session_.controllers();
    for (std::size_t station = 0; station < controllers.size(); ++station)
        if (controllers[station]->slave == slave) return *followed_[station];
    return *followed_.front();
}

void LiveConsole::line_events(Followed& f, const std::vector<HistoryEvent>& events) {
    // Of several controllers the terminal is told whose line it was.
    const std::string whose =
        session_.several()
            ? "slave " + std::to_string(session_.controllers().at(f.station)->slave) + ": "
            : std::string();
    for (const HistoryEvent& event : events) {
        f.builder.event(event);
        // The store prints its own; without one the terminal is told here.
        if (!session_.recording().is_open()) say(whose + event_line(event, Zone::local));
    }
}

void LiveConsole::publish(Followed& f, const Moment& at) {
    f.published_ms = at.steady_ms;
    // The duties are the store's, of the first controller.
    if (f.station == 0) f.builder.duty(session_.recording().duty());
    // The watch's state as it last decided it, and its age now.
    LineStatus line = f.line;
    line.at_ms = at.utc_ms;
    const std::size_t station = f.station;
    f.board.publish(f.builder.round(
        f.latest, [this, station] { return session_.stats().snapshot_of(station); }, at.utc_ms,
        line));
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
