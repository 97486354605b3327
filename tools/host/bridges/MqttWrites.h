#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/host/run/WriteDesk.h"
#include "tools/mqtt/MqttPublisher.h"

// Carries out the writes that come over the broker, one at a time, on a
// thread of its own: the publisher's worker only hands them in, and the
// round loop never waits for one. Each goes the write command's way (the
// guard's checks, the driver's code 206 and its echo check, the record) and
// its outcome goes back through the publisher.
class MqttWrites {
public:
    // Writes waiting past this are refused: a flood on the write topic must
    // not pile up on the line.
    static constexpr std::size_t kWaitingMax = 16;

    MqttWrites() = default;
    ~MqttWrites() { stop(); }
    MqttWrites(const MqttWrites&) = delete;
    MqttWrites& operator=(const MqttWrites&) = delete;

    // `topic`: where the writes come from, as their events name it.
    void start(WriteDesk& desk, std::string topic);
    // Refuses what still waits and ends the thread after the write under way.
    void stop();

    // From any thread; never waits for the line.
    void take(const WriteRequest& request, MqttPublisher::WriteDone done);

private:
    void run();

    WriteDesk* desk_ = nullptr;
    std::string topic_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<WriteRequest, MqttPublisher::WriteDone>> waiting_;
    bool stopping_ = false;
};
