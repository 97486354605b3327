#include "tools/host/bridges/MqttBridge.h"

#include "tools/host/views/Console.h"
#include "tools/host/views/StatsReport.h"
#include "tools/mqtt/EventMessages.h"
#include "tools/mqtt/TopicLayout.h"

Setup MqttBridge::start(const HostMqttOptions& options, unsigned device_id,
                        HistoryRecording& recording, RunObservers& observers,
                        const std::string& store_path, WriteDesk& writes, const RunStats& stats,
                        std::vector<int> slaves) {
    if (options.url.empty()) return std::nullopt;
    MqttSettings settings;
    std::string error;
    if (!mqtt_settings_of(options, device_id, store_path, settings, error))
        return SetupError{ExitCode::usage, "mqtt: " + error};
    settings.service = recording.duty_plan().service.has_value();
    settings.exercise = recording.duty_plan().exercise.has_value();
    if (slaves.size() > 1) settings.slaves = slaves;
    const bool several = settings.several();
    const TopicLayout layout(settings.topic_prefix(), settings.discovery_prefix);
    const std::string event_topic = layout.event();
    MqttPublisher::Hooks hooks;
    hooks.log = &say;
    hooks.statistics = [&stats] { return stats_json_text(stats.snapshot()); };
    if (settings.allow_write) {
        writes_.start(writes, layout.write());
        hooks.write = [this](const WriteRequest& request, MqttPublisher::WriteDone done) {
            writes_.take(request, std::move(done));
        };
    }
    publisher_ = MqttPublisher::start(std::move(settings), std::move(hooks), error);
    if (!publisher_) {
        writes_.stop();
        return SetupError{ExitCode::unavailable, error};
    }
    // An event and its message for the broker are stored together: no crash
    // between two transactions can lose the message.
    // With several, each controller's events on its own topic, the store's
    // own on the host's.
    StoreResult queued;
    if (!several) {
        queued = recording.queue_events(event_topic, &event_payload);
    } else {
        queued = recording.queue_every_controllers_events(
            {HistoryStore::kBrokerChannel, event_topic, &controller_event_payload,
             [](const HistoryEvent& event) { return store_event(event.kind); }});
        for (const int slave : slaves) {
            if (!queued.ok()) break;
            queued = recording.queue_every_controllers_events(
                {HistoryStore::kBrokerChannel, layout.controller(slave).event(),
                 &controller_event_payload, [slave](const HistoryEvent& event) {
                     return !store_event(event.kind) && event.slave == slave;
                 }});
        }
    }
    if (!queued.ok()) {
        stop();
        return SetupError{ExitCode::unavailable, "mqtt: " + queued.message};
    }
    recording_ = &recording;
    observers_ = &observers;
    observers.add(*this, several ? Follows::every_controller : Follows::first_controller);
    return std::nullopt;
}

void MqttBridge::stop() {
    if (observers_) observers_->remove(*this);
    observers_ = nullptr;
    recording_ = nullptr;
    // The writes first: what waits is refused and the one under way ends,
    // and their results still go out in the publisher's grace; writes that
    // come meanwhile are refused, with a result too.
    writes_.stop();
    publisher_.reset();
}

void MqttBridge::round_ended(const std::shared_ptr<const RoundFacts>& round) {
    if (!publisher_) return;
    const line::RoundReport& report = round->report;
    LineFigures line;
    line.requests = report.requests;
    line.errors = report.errors;
    line.round_ms = static_cast<double>(report.duration.count()) / 1000.0;
    if (!report.completed()) {
        publisher_->publish_line(line, report.slave);
        return;
    }
    if (!round->record) return;
    PublishedRound published;
    published.slave = report.slave;
    published.round = report.number;
    published.at = recording_->dated(*round);
    published.record = *round->record;
    published.snapshot = round->snapshot;
    published.line = line;
    // The history's duties are the first controller's.
    if (const DutyStatus duty = recording_->duty();
        report.station == 0 && (duty.service || duty.exercise))
        published.duty = duty;
    publisher_->publish_round(std::move(published));
}

void MqttBridge::events(const std::vector<HistoryEvent>& events, bool stored) {
    if (!publisher_) return;
    // What the store could not take is queued by the publisher itself, which
    // keeps it in memory while the disk refuses it.
    for (const HistoryEvent& event : events)
        stored ? publisher_->publish_queued_event(event) : publisher_->publish_event(event);
}
