#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/history/OutboundQueue.h"
#include "tools/host/options/NotifyOptions.h"
#include "tools/host/run/HistoryRecording.h"
#include "tools/host/run/SetupError.h"

// --notify: every event the history stores (of the kinds asked for) is
// queued in the same transaction on the store's "notify" channel of the
// outbox, and a thread of its own posts them to the receiver one at a time,
// oldest first, as JSON. An event leaves the queue once the receiver
// answered 2xx; while it cannot be reached or answers otherwise, the same
// event is tried again after a pause that doubles from 1 s up to
// --notify-retry-max. So neither an absent receiver nor a killed host loses
// one; a host killed between the receiver's answer and the removal sends
// that event again, under the same id ("id", and the Idempotency-Key
// header), which is what the receiver drops copies by. A receiver that
// calls the message itself wrong (400, 413, 415, 422) would refuse it
// forever: it is dropped, and said. Posting never holds a round.
class Notifier {
public:
    Notifier() = default;
    ~Notifier() { stop(); }
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Nothing when no receiver is asked for. Before the line starts.
    Setup start(const HostNotifyOptions& options, unsigned device_id, HistoryRecording& recording,
                const std::string& store_path);
    // Goes on posting what is queued for a short grace while the receiver
    // takes it; what is left waits in the store for the next run.
    void stop();

    // The channel of the outbox the events wait on.
    static constexpr const char* kChannel = "notify";

private:
    enum class Fate { delivered, refused, failed };
    struct Attempt {
        Fate fate;
        std::string why;  // for refused and failed
    };

    void run();
    Attempt post(const QueuedMessage& message);
    // Waits `pause`, or less when woken to stop; false once stopping.
    bool pause(std::chrono::milliseconds pause);
    void wake();
    void say_once(const std::string& text);

    NotifyTarget target_;
    std::string url_;
    std::string ca_file_;
    unsigned device_id_ = 0;
    std::size_t queue_limit_ = 0;
    std::chrono::milliseconds retry_max_{};
    HistoryRecording* recording_ = nullptr;
    OutboundQueue queue_;  // the thread's alone once it runs
    std::thread thread_;
    std::string last_said_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stored_ = false;  // events were stored since the thread last looked
    bool stopping_ = false;
    std::chrono::steady_clock::time_point grace_end_;
};

// A queued message as it is posted: its id first, then the event's own
// members ("seq", the queue's number, among them), or the loss notice of
// dropped ones.
std::string notify_body(const std::string& id, const QueuedMessage& message);
// The id a receiver drops copies by: the device, when it was queued and its
// number in the queue, so that a store started afresh gives no old id again.
std::string notify_id(unsigned device_id, const QueuedMessage& message);
