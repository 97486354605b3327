#pragma once

#include <memory>
#include <string>

#include "tools/history/SnapshotLine.h"
#include "tools/host/bridges/MqttWrites.h"
#include "tools/host/options/MqttOptions.h"
#include "tools/host/run/HistoryRecording.h"
#include "tools/host/run/RunStats.h"
#include "tools/host/run/SetupError.h"
#include "tools/mqtt/MqttPublisher.h"

// `poll` and `simulate` on an MQTT broker: what the history records goes to
// the publisher (each saved round with its moment and figures, each event,
// each broken round), the statistics are those of --stats, and writes asked
// for over the broker go to the line like the write command's. The broker's
// trouble is logged and never fails the run or holds a round.
class MqttBridge : public RecordingListener {
public:
    MqttBridge() = default;
    ~MqttBridge() override { stop(); }
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Nothing when no broker is asked for. Before the line starts.
    Setup start(const HostMqttOptions& options, unsigned device_id, HistoryRecording& recording,
                const std::string& store_path, WriteDesk& writes, const RunStats& stats);
    // "offline" and what is queued sent while the broker is there (a short
    // grace), the writes ended; before the line and the driver go.
    void stop();

    // RecordingListener
    void record_saved(const Moment& at, int round, const std::vector<unsigned char>& bytes,
                      const std::optional<LineFigures>& line) override;
    void events_recorded(const std::vector<HistoryEvent>& events, bool stored) override;
    void round_broken(const LineFigures& line) override;

private:
    HistoryRecording* recording_ = nullptr;
    MqttWrites writes_;
    std::unique_ptr<MqttPublisher> publisher_;
    SnapshotLine snapshot_;
};
