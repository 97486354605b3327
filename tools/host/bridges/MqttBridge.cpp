#include "tools/host/bridges/MqttBridge.h"

#include <cstring>

#include "tools/host/views/Console.h"
#include "tools/host/views/StatsReport.h"
#include "tools/mqtt/EventMessages.h"
#include "tools/mqtt/TopicLayout.h"

Setup MqttBridge::start(const HostMqttOptions& options, unsigned device_id,
                        HistoryRecording& recording, const std::string& store_path,
                        WriteDesk& writes, const RunStats& stats) {
    if (options.url.empty()) return std::nullopt;
    MqttSettings settings;
    std::string error;
    if (!mqtt_settings_of(options, device_id, store_path, settings, error))
        return SetupError{ExitCode::usage, "mqtt: " + error};
    settings.service = recording.duty_plan().service.has_value();
    settings.exercise = recording.duty_plan().exercise.has_value();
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
    const StoreResult queued = recording.queue_events(event_topic, &event_payload);
    if (!queued.ok()) {
        stop();
        return SetupError{ExitCode::unavailable, "mqtt: " + queued.message};
    }
    recording_ = &recording;
    recording.set_listener(this);
    return std::nullopt;
}

void MqttBridge::stop() {
    if (recording_) recording_->set_listener(nullptr);
    recording_ = nullptr;
    // The writes first: what waits is refused and the one under way ends,
    // and their results still go out in the publisher's grace; writes that
    // come meanwhile are refused, with a result too.
    writes_.stop();
    publisher_.reset();
}

void MqttBridge::record_saved(const Moment& at, int round, const std::vector<unsigned char>& bytes,
                              const std::optional<LineFigures>& line) {
    if (!publisher_ || bytes.size() != sizeof(Vorlan_Data_t)) return;
    PublishedRound published;
    published.round = round;
    published.at = at;
    std::memcpy(&published.record, bytes.data(), sizeof published.record);
    // The 801 text of this very record, whatever round the driver is at now.
    snapshot_.append(published.record, published.snapshot);
    published.line = line;
    if (const DutyStatus duty = recording_->duty(); duty.service || duty.exercise)
        published.duty = duty;
    publisher_->publish_round(std::move(published));
}

void MqttBridge::events_recorded(const std::vector<HistoryEvent>& events, bool stored) {
    if (!publisher_) return;
    // What the store could not take is queued by the publisher itself, which
    // keeps it in memory while the disk refuses it.
    for (const HistoryEvent& event : events)
        stored ? publisher_->publish_queued_event(event) : publisher_->publish_event(event);
}

void MqttBridge::round_broken(const LineFigures& line) {
    if (publisher_) publisher_->publish_line(line);
}
