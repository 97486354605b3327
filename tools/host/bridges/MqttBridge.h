#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/host/bridges/MqttWrites.h"
#include "tools/host/options/MqttOptions.h"
#include "tools/host/run/HistoryRecording.h"
#include "tools/host/run/RunObserver.h"
#include "tools/host/run/RunStats.h"
#include "tools/host/run/SetupError.h"
#include "tools/mqtt/MqttPublisher.h"

// `poll` and `simulate` on an MQTT broker: each completed round (its record,
// the driver's snapshot text, its figures, where the duties stand once the
// history stored it), each broken round and each event the history stored
// go to the publisher; the statistics are those of --stats, and writes asked
// for over the broker go to the line like the write command's. The broker's
// trouble is logged and never fails the run or holds a round.
class MqttBridge : public RunObserver {
public:
    MqttBridge() = default;
    ~MqttBridge() override { stop(); }
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Nothing when no broker is asked for. Before the line starts; told by
    // `observers` after the history. `slaves`: the controllers' addresses in
    // the line's turn order; several give each its own topics and device
    // (TopicLayout.h), and writes stay the first's.
    Setup start(const HostMqttOptions& options, unsigned device_id, HistoryRecording& recording,
                RunObservers& observers, const std::string& store_path, WriteDesk& writes,
                const RunStats& stats, std::vector<int> slaves = {});
    // "offline" and what is queued sent while the broker is there (a short
    // grace), the writes ended; before the line and the driver go.
    void stop();

    // RunObserver
    void round_ended(const std::shared_ptr<const RoundFacts>& round) override;
    void events(const std::vector<HistoryEvent>& events, bool stored) override;

private:
    HistoryRecording* recording_ = nullptr;
    RunObservers* observers_ = nullptr;
    MqttWrites writes_;
    std::unique_ptr<MqttPublisher> publisher_;
};
