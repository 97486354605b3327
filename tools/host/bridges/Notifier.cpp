/*
 * Queues stored history events for an HTTP receiver and posts them from a thread of its own.
 * start() checks the options, ties the recording to the queue and starts run(), which trims the
 * queue, reads a batch, posts its messages in order and removes those delivered or refused.
 * wake(), called by the recording, and stop() reach that thread through flags under mutex_ and
 * through changed_. The queue is opened before the thread starts and closed after it has ended.
 */
#include "tools/host/bridges/Notifier.h"

#include <httplib.h>

#include <algorithm>
#include <cmath>

#include "tools/host/views/Console.h"
#include "tools/mqtt/EventMessages.h"

namespace {

// A clean stop goes on posting this long while the receiver answers.
constexpr auto kStopGrace = std::chrono::seconds(2);
// Between looks at the queue when nothing wakes the thread.
constexpr auto kLookEvery = std::chrono::seconds(1);
constexpr std::size_t kBatch = 32;

// What the receiver says of the message itself: no retry makes it right.
bool refuses_the_message(int status) {
    // Other statuses, such as 401, 404 or 503, can change while the message stays the same, so
    // those are retried.
    return status == 400 || status == 413 || status == 415 || status == 422;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Built only from the device and the message's own fields, so each retry carries the same id:
// device 5, queued at 1000, number 7 gives 5-1000-7.
std::string notify_id(unsigned device_id, const QueuedMessage& message) {
    return std::to_string(device_id) + "-" + std::to_string(message.queued_ms) + "-" +
           std::to_string(message.id);
}

// substr(1) drops the object's opening brace because the new text brings its own: {"seq":7}
// becomes {"id":"5-1000-7","seq":7}. An object without members would end up with a comma before
// its closing brace.
std::string notify_body(const std::string& id, const QueuedMessage& message) {
    const std::string object = message.lost
                                   ? loss_notice(message.id, message.queued_ms, *message.lost)
                                   : numbered(message.id, message.payload);
    // Both are objects of ours with members: the id goes in as the first.
    return "{\"id\":\"" + id + "\"," + object.substr(1);
}

Setup Notifier::start(const HostNotifyOptions& options, unsigned device_id,
                      HistoryRecording& recording, const std::string& store_path) {
    if (options.url.empty()) return std::nullopt;
    std::string error;
    const std::optional<NotifyTarget> target = parse_notify_url(options.url, error);
    if (!target) return SetupError{ExitCode::usage, "notify: " + error};
    std::vector<EventKind> kinds;
    if (!options.kinds.empty()) {
        const auto listed = parse_notify_kinds(options.kinds, error);
        if (!listed) return SetupError{ExitCode::usage, "notify: " + error};
        kinds = *listed;
    }
    target_ = *target;
    url_ = options.url;
    ca_file_ = options.ca_file;
    device_id_ = device_id;
    queue_limit_ = static_cast<std::size_t>(options.queue_limit);
    // Fractions of a second count: 2.5 becomes 2500 ms.
    retry_max_ = std::chrono::milliseconds(std::llround(options.retry_max_seconds * 1000));
    const StoreResult opened = queue_.open(store_path, kChannel);
    if (!opened.ok()) return SetupError{ExitCode::unavailable, "notify: " + opened.message};
    HistoryStore::EventOutbox outbox{kChannel, url_, &event_payload, nullptr};
    // With no kinds listed `wanted` stays unset. The list is captured by value, since the local
    // vector ends with start() while the filter lives on.
    if (!kinds.empty())
        outbox.wanted = [kinds](const HistoryEvent& event) {
            return std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end();
        };
    const StoreResult queued = recording.queue_events(std::move(outbox));
    if (!queued.ok()) {
        queue_.close();
        return SetupError{ExitCode::unavailable, "notify: " + queued.message};
    }
    recording_ = &recording;
    recording.watch_stored([this] { wake(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread(&Notifier::run, this);
    return std::nullopt;
}

void Notifier::stop() {
    // The order matters: the recording first lets go of the callback that holds `this`, then the
    // thread is joined, and only then is the queue it works on closed. After a start() that found
    // no receiver there is no recording and no thread to end.
    if (recording_) recording_->watch_stored(nullptr);
    recording_ = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first stop fixes the end of the grace; a second one, such as the destructor's, does
        // not push it back.
        if (!stopping_) grace_end_ = std::chrono::steady_clock::now() + kStopGrace;
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    queue_.close();
}

void Notifier::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stored_ = true;
    }
    changed_.notify_all();
}

bool Notifier::pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only stopping_ ends the pause early. A wake() for newly stored events does not, so they
    // cannot hasten the retries.
    changed_.wait_for(lock, pause, [this] { return stopping_; });
    return !stopping_;
}

// A receiver that stays away gives the same text at each try; it is logged again only after
// another text came between or run() cleared last_said_ on a delivery.
void Notifier::say_once(const std::string& text) {
    if (text == last_said_) return;
    last_said_ = text;
    say(text);
}

Notifier::Attempt Notifier::post(const QueuedMessage& message) {
    httplib::Client client(target_.origin);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    client.set_write_timeout(5, 0);
    // The receiver's certificate and name are checked; against these CAs when given.
    if (!ca_file_.empty()) client.set_ca_cert_path(ca_file_);
    const std::string id = notify_id(device_id_, message);
    const httplib::Headers headers{{"Idempotency-Key", id}};
    const httplib::Result result =
        client.Post(target_.path, headers, notify_body(id, message), "application/json");
    if (!result) return {Fate::failed, httplib::to_string(result.error())};
    const int status = result->status;
    // A redirect such as 301 is not a delivery either: it counts as failed and is tried again.
    if (status >= 200 && status < 300) return {Fate::delivered, {}};
    const std::string why = "HTTP " + std::to_string(status);
    return {refuses_the_message(status) ? Fate::refused : Fate::failed, why};
}

void Notifier::run() {
    std::chrono::milliseconds retry(1000);
    for (;;) {
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping = stopping_;
            // Cleared before the queue is read: an event stored during the read or the posts sets
            // it again, and the wait below then returns at once instead of sleeping over it.
            stored_ = false;
            if (stopping && std::chrono::steady_clock::now() >= grace_end_) return;
        }
        std::size_t dropped = 0;
        const StoreResult trimmed = queue_.trim(now_ms(), 0, queue_limit_, url_, dropped);
        if (!trimmed.ok()) say_once("notify: " + trimmed.message);
        if (dropped > 0)
            say("notify: the queue for " + url_ + " was full: " + std::to_string(dropped) +
                " oldest event(s) dropped, counted in a notice");
        std::vector<QueuedMessage> batch;
        // Reading starts from 0 each turn. Finished messages have been removed, so the one that
        // failed last comes first again.
        const StoreResult read = queue_.read_after(0, kBatch, batch);
        if (!read.ok()) say_once("notify: " + read.message);
        if (batch.empty()) {
            if (stopping) return;
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, kLookEvery, [this] { return stopping_ || stored_; });
            continue;
        }
        for (const QueuedMessage& message : batch) {
            const Attempt attempt = post(message);
            if (attempt.fate == Fate::failed) {
                say_once("notify: cannot deliver to " + url_ + " (" + attempt.why +
                         "); events are queued; trying again, at most every " +
                         std::to_string(retry_max_.count() / 1000) + " s");
                // A clean stop leaves it for the next run rather than wait.
                if (stopping || !pause(retry)) return;
                // With a limit of 10000 ms the pauses run 1, 2, 4, 8 and then 10 s.
                retry = std::min(retry * 2, retry_max_);
                // The rest of the batch is left unposted so that no later event overtakes this
                // one; the next turn trims and reads the queue afresh.
                break;
            }
            if (attempt.fate == Fate::refused)
                say("notify: " + url_ + " refused event " + std::to_string(message.id) + " (" +
                    attempt.why + "): dropped");
            else if (!last_said_.empty()) {
                say("notify: delivering to " + url_ + " again");
                last_said_.clear();
            }
            // A refusal resets the pause too, since the receiver did answer.
            retry = std::chrono::milliseconds(1000);
            const StoreResult removed = queue_.remove({message.id});
            if (!removed.ok()) {
                say_once("notify: " + removed.message);
                break;
            }
        }
    }
}
