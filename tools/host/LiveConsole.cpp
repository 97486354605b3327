#include "tools/host/LiveConsole.h"

#include <chrono>

#include "tools/console/LivePage.h"
#include "tools/console/WriteToken.h"
#include "tools/host/Console.h"
#include "tools/host/RegisterWriter.h"
#include "tools/host/WriteOperands.h"

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LiveConsole::LiveConsole(Session& session) : session_(session) {}

LiveConsole::~LiveConsole() {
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
        if (auto failed = session_.line_settings(options, settings_)) return failed;
        settings.token = make_write_token();
        settings.writer = [this](const std::string& operand) { return write(operand); };
    }
    server_ = std::make_unique<ConsoleServer>(board_, std::move(settings));
    if (!server_->start(error)) return SetupError{ExitCode::usage, "console: " + error};

    session_.watch_rounds([this](const RoundReport& report) { round_ended(report); });
    // An event between rounds (the line lost) is shown at once.
    session_.recording().watch_events([this](const HistoryEvent& event) {
        builder_.event(event);
        if (latest_.number > 0) publish();
    });

    const std::string url = "http://" + server_->address().authority() + "/";
    say("vorlan-host: live console at " + url);
    if (options.allow_write) {
        // For the person at this terminal only: whoever has it can write.
        say("vorlan-host: writes need the token " + server_->token() + "; or open " + url +
            "#token=" + server_->token());
    }
    return std::nullopt;
}

void LiveConsole::round_ended(const RoundReport& report) {
    if (report.completed())
        builder_.completed(session_.snapshot_of(report), query_cells(session_.device()), now_ms());
    latest_ = report;
    publish();
}

void LiveConsole::publish() {
    board_.publish(builder_.round(
        latest_, [this] { return session_.stats().snapshot(); }, now_ms()));
}

ConsoleServer::WriteReply LiveConsole::write(const std::string& operand) {
    std::vector<RegisterWrite> writes;
    std::string error;
    if (!parse_writes({operand}, writes, error)) return {400, error};
    ConsoleServer::WriteReply reply;
    for (const RegisterWrite& w : writes) {
        const WriteReport report =
            write_through_driver(session_.transport(), w, write_patience(settings_));
        reply.text += describe_write(w) + ": " + report.describe();
        if (report.outcome != WriteOutcome::confirmed) reply.status = 502;
    }
    say("vorlan-host: console: " + reply.text);
    return reply;
}
