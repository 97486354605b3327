#include "tools/mqtt/MqttPublisher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/history/OutboundQueue.h"
#include "tools/mqtt/BrokerLink.h"
#include "tools/mqtt/DiscoveryMessages.h"
#include "tools/mqtt/EventMessages.h"
#include "tools/mqtt/LineQuality.h"
#include "tools/mqtt/StateMessages.h"
#include "tools/mqtt/TopicLayout.h"

namespace {

using Clock = std::chrono::steady_clock;

// Write messages waiting for the worker, each cut to what a request can be
// (a longer one is refused by its length alone); a broker flooding the
// write topic is not let fill the memory. Past this they are counted, and
// the count is answered.
constexpr std::size_t kReceivedMax = 10'000;
// After the disk refused the queue, it is tried again this often.
constexpr auto kDiskRetry = std::chrono::seconds(1);
// A queue that keeps dropping is logged at most this often.
constexpr auto kLossLogEvery = std::chrono::minutes(1);

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Received {
    std::string topic;
    std::string payload;
    bool retained;
};

struct HandedEvent {
    HistoryEvent event;
    bool queued;  // by the history store already
};

// What waits for the worker; it takes it by swapping it out whole.
struct Handoff {
    // From the round loop.
    std::vector<PublishedRound> rounds;  // the latest of each controller
    std::int64_t rounds_skipped = 0;
    std::deque<HandedEvent> events;
    std::int64_t events_dropped = 0;
    std::vector<std::pair<int, LineFigures>> broken_rounds;  // by slave
    std::optional<std::string> statistics;
    // From write handlers.
    std::vector<std::pair<WriteRequest, WriteResult>> results;
    // From the link.
    std::vector<int> acks;
    std::deque<Received> received;
    std::int64_t received_dropped = 0;

    bool empty() const {
        return rounds.empty() && events.empty() && broken_rounds.empty() && !statistics &&
               results.empty() && acks.empty() && received.empty();
    }
};

}  // namespace

// The hand-off: everything the three threads exchange, under one mutex.
struct MqttPublisher::Shared final : LinkListener {
    mutable std::mutex mutex;
    std::condition_variable work;             // the worker waits on it
    mutable std::condition_variable changed;  // status readers wait on it

    Handoff waiting;
    // The link's state.
    bool up = false;
    std::int64_t ups = 0;
    bool tried = false;  // the first attempt to connect has ended, one way or the other
    std::string last_error;

    bool stopping = false;
    bool finished = false;   // the worker has ended
    PublisherStatus status;  // as the worker last saw it

    void link_up() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            up = true;
            ++ups;
            tried = true;
            last_error.clear();
            status.failed_attempts = 0;
        }
        work.notify_one();
    }
    void link_down(const std::string& why) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            up = false;
            tried = true;
            last_error = why;
            // Readers learn why at once, even when the worker has nothing to do.
            status.last_error = why;
            ++status.failed_attempts;
        }
        work.notify_one();
        changed.notify_all();
    }
    void acknowledged(int mid) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.acks.push_back(mid);
        }
        work.notify_one();
    }
    void received(const std::string& topic, std::string payload, bool retained) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (waiting.received.size() >= kReceivedMax) {
                ++waiting.received_dropped;
                return;
            }
            if (payload.size() > kWritePayloadMax) payload.resize(kWritePayloadMax + 1);
            waiting.received.push_back({topic, std::move(payload), retained});
        }
        work.notify_one();
    }
    void write_done(const WriteRequest& request, WriteResult result) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Until the worker has gone, what is still handed in goes out in the grace.
            if (finished) return;
            waiting.results.emplace_back(request, std::move(result));
        }
        work.notify_one();
    }
};

class MqttPublisher::Worker {
public:
    Worker(MqttSettings settings, Hooks hooks, std::shared_ptr<Shared> shared)
        : settings_(std::move(settings)),
          hooks_(std::move(hooks)),
          shared_(std::move(shared)),
          layout_(settings_.topic_prefix(), settings_.discovery_prefix),
          link_(settings_, layout_, *shared_, hooks_.log) {
        if (settings_.several())
            for (const int slave : settings_.slaves)
                units_.push_back({slave, layout_.controller(slave), false, {}, std::nullopt});
        else
            units_.push_back({0, layout_, false, {}, std::nullopt});
        event_topics_.insert(layout_.event());
        for (const Unit& unit : units_) {
            event_topics_.insert(unit.layout.event());
            snapshot_topics_.insert(unit.layout.snapshot());
        }
    }

    bool start(std::string& error);
    void finish();

private:
    // What the worker takes in one go.
    struct Batch {
        Handoff taken;
        bool up = false;
        std::int64_t ups = 0;
        bool tried = false;
        bool stopping = false;
    };

    // One controller's topics and what its state topics follow; the only
    // one, when the line has one, has the host's prefix.
    struct Unit {
        int slave = 0;
        TopicLayout layout;
        bool line_lost = false;
        LineQuality quality;
        std::optional<std::int64_t> last_refresh_ms;
    };

    struct Latest {
        std::string topic;
        std::string payload;
        bool dirty = true;
        std::int64_t round = 0;  // the snapshot's
    };

    void run();
    bool has_work() const;
    Batch take();
    void take_in(Batch& batch);
    void take_event(const HistoryEvent& event, bool queued);
    void take_round(const PublishedRound& report);
    void take_received(const Received& message);
    void queue_result(const WriteRequest& request, const WriteResult& result);
    void queue_state(const TopicMessage& message, bool always);
    void queue_line_state(Unit& unit);
    Unit& unit_of(int slave);
    void set_latest(const std::string& topic, std::string payload, std::int64_t round = 0);
    void acknowledge(const std::vector<int>& mids);
    void store_pending();
    void send();
    bool drained() const;
    void log(const std::string& line) const {
        if (hooks_.log) hooks_.log(line);
    }
    void publish_status();

    MqttSettings settings_;
    Hooks hooks_;
    std::shared_ptr<Shared> shared_;
    TopicLayout layout_;
    OutboundQueue queue_;
    BrokerLink link_;
    std::thread thread_;

    // The worker thread's own from here on.
    std::vector<OutboundMessage> pending_;  // for the queue; kept while the disk refuses them
    bool trim_due_ = false;                 // the store queued events itself
    std::optional<Clock::time_point> disk_retry_at_;
    std::string disk_error_;
    std::map<std::string, std::string> states_;  // what each state topic was last queued with
    std::vector<std::string> discovery_topics_;
    std::vector<Unit> units_;
    std::set<std::string> event_topics_;     // numbered as they go out
    std::set<std::string> snapshot_topics_;  // their acknowledgement counts in the status
    std::vector<Latest> latest_;
    std::map<int, std::int64_t> in_flight_;        // message id -> queue id
    std::map<int, std::size_t> latest_in_flight_;  // message id -> index in latest_
    std::int64_t taken_through_ = 0;
    bool connected_ = false;
    bool tried_ = false;
    std::int64_t seen_ups_ = 0;
    bool resending_ = false;  // the client sends what was in flight on the last connection
    std::optional<Clock::time_point> loss_logged_at_;
    std::int64_t loss_logged_ = 0;
    PublisherStatus status_;
};

bool MqttPublisher::Worker::start(std::string& error) {
    const StoreResult opened = queue_.open(settings_.store_path);
    if (!opened.ok()) {
        error = "mqtt: the queue's store " + opened.message;
        return false;
    }
    std::int64_t held = 0;
    queue_.size(held);
    status_.queued = held;
    if (held > 0)
        log("mqtt: " + std::to_string(held) + " messages queued from before go out first");
    set_latest(layout_.status(), "online");
    if (settings_.several())
        for (const Unit& unit : units_) set_latest(unit.layout.status(), "online");
    if (settings_.discovery) {
        DiscoveryDevice device;
        device.name = "Vorlan " + std::to_string(settings_.device_id);
        device.sw_version = settings_.sw_version;
        device.configuration_url = settings_.configuration_url;
        device.expire_after = settings_.expire_after;
        device.statistics = settings_.statistics_every > 0;
        device.service = settings_.service;
        device.exercise = settings_.exercise;
        std::vector<TopicMessage> messages;
        if (!settings_.several()) {
            messages = discovery_messages(layout_, device);
        } else {
            messages = host_discovery_messages(layout_, device);
            // The run's statistics are the host's; the duties follow the
            // first controller, as the history's duty does.
            device.statistics = false;
            device.via_device = layout_.node();
            device.host_status = layout_.status();
            const std::string host_name = device.name;
            for (std::size_t i = 0; i < units_.size(); ++i) {
                device.name = host_name + " slave " + std::to_string(units_[i].slave);
                if (i > 0) device.service = device.exercise = false;
                for (TopicMessage& m : discovery_messages(units_[i].layout, device))
                    messages.push_back(std::move(m));
            }
        }
        for (TopicMessage& m : messages) {
            discovery_topics_.push_back(m.topic);
            set_latest(m.topic, std::move(m.payload));
        }
    }
    if (!link_.start(error)) return false;
    thread_ = std::thread(&Worker::run, this);
    return true;
}

void MqttPublisher::Worker::finish() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_one();
    if (thread_.joinable()) thread_.join();
    link_.stop();
}

bool MqttPublisher::Worker::has_work() const {
    const Shared& s = *shared_;
    return !s.waiting.empty() || s.ups != seen_ups_ || s.up != connected_ || s.tried != tried_;
}

MqttPublisher::Worker::Batch MqttPublisher::Worker::take() {
    Shared& s = *shared_;
    Batch batch;
    std::swap(batch.taken, s.waiting);
    batch.up = s.up;
    batch.ups = s.ups;
    batch.tried = s.tried;
    batch.stopping = s.stopping;
    return batch;
}

void MqttPublisher::Worker::run() {
    std::optional<Clock::time_point> stop_by;
    for (;;) {
        Batch batch;
        {
            std::unique_lock<std::mutex> lock(shared_->mutex);
            const auto ready = [&] { return has_work() || (shared_->stopping && !stop_by); };
            std::optional<Clock::time_point> until = disk_retry_at_;
            if (stop_by && (!until || *stop_by < *until)) until = stop_by;
            if (until)
                shared_->work.wait_until(lock, *until, ready);
            else
                shared_->work.wait(lock, ready);
            batch = take();
        }
        take_in(batch);
        if (batch.stopping && !stop_by) {
            stop_by = Clock::now() + settings_.stop_grace;
            set_latest(layout_.status(), "offline");
            if (settings_.several())
                for (const Unit& unit : units_) set_latest(unit.layout.status(), "offline");
        }
        store_pending();
        send();
        publish_status();
        // A short run still gets its last round out: the first attempt to
        // connect is waited for, within the grace.
        if (stop_by && ((!connected_ && tried_) || drained() || Clock::now() >= *stop_by)) break;
    }
    // Results handed in since the last look are kept on disk for the next run.
    std::vector<std::pair<WriteRequest, WriteResult>> late;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->finished = true;
        late.swap(shared_->waiting.results);
    }
    if (late.empty()) return;
    for (const auto& [request, result] : late) queue_result(request, result);
    store_pending();
}

void MqttPublisher::Worker::queue_result(const WriteRequest& request, const WriteResult& result) {
    pending_.push_back(
        {layout_.write_result(), write_result_payload(request, true, result), false, false});
    ++status_.writes;
}

void MqttPublisher::Worker::take_in(Batch& batch) {
    Handoff& in = batch.taken;
    acknowledge(in.acks);
    if (batch.ups != seen_ups_) {
        // A new connection: the broker may have lost what was retained (a
        // restart without persistence), so every state and latest message
        // goes again; what the client held in flight it sends again itself,
        // and until that is acknowledged nothing new goes (send()).
        seen_ups_ = batch.ups;
        resending_ = !in_flight_.empty() || !latest_in_flight_.empty();
        for (Latest& latest : latest_) latest.dirty = true;
        for (const auto& [topic, payload] : states_)
            pending_.push_back({topic, payload, true, true});
    }
    connected_ = batch.up;
    tried_ = batch.tried;

    status_.rounds += in.rounds_skipped;
    status_.dropped += in.events_dropped;
    if (in.events_dropped > 0)
        log("mqtt: " + std::to_string(in.events_dropped) +
            " events dropped: more came than the queue could take in");
    for (const HandedEvent& handed : in.events) take_event(handed.event, handed.queued);
    std::set<int> broken;
    for (const auto& [slave, figures] : in.broken_rounds) {
        unit_of(slave).quality.add(figures);
        broken.insert(slave);
    }
    for (const int slave : broken) queue_line_state(unit_of(slave));
    for (const PublishedRound& round : in.rounds) take_round(round);
    if (in.statistics) set_latest(layout_.statistics(), std::move(*in.statistics));
    for (const auto& [request, result] : in.results) queue_result(request, result);
    for (const Received& message : in.received) take_received(message);
    if (in.received_dropped > 0) {
        // Unread, they have no id to answer under: one result says how many.
        const std::string why = std::to_string(in.received_dropped) +
                                " write messages dropped unread: " + kTooManyWriteMessages;
        pending_.push_back({layout_.write_result(),
                            write_result_payload({}, false, {kWriteRefused, why}), false, false});
        status_.writes += in.received_dropped;
        status_.dropped += in.received_dropped;
        log("mqtt: " + why);
    }
}

MqttPublisher::Worker::Unit& MqttPublisher::Worker::unit_of(int slave) {
    for (Unit& unit : units_)
        if (unit.slave == slave) return unit;
    return units_.front();
}

void MqttPublisher::Worker::take_event(const HistoryEvent& event, bool queued) {
    // The store's own events are no controller's: the host's topic.
    const bool own = settings_.several() && store_event(event.kind);
    Unit& unit = unit_of(event.slave);
    if (queued)
        trim_due_ = true;
    else
        pending_.push_back(
            {own ? layout_.event() : unit.layout.event(),
             settings_.several() ? controller_event_payload(event) : event_payload(event), false,
             false});
    ++status_.events;
    if (event.kind != EventKind::line_lost && event.kind != EventKind::line_restored) return;
    // A consumer tells a dead line from a quiet genset by the status.
    unit.line_lost = event.kind == EventKind::line_lost;
    set_latest(unit.layout.status(), unit.line_lost ? "offline" : "online");
    queue_line_state(unit);
}

void MqttPublisher::Worker::take_round(const PublishedRound& report) {
    ++status_.rounds;
    Unit& unit = unit_of(report.slave);
    const TopicLayout& layout = unit.layout;
    set_latest(layout.snapshot(), report.snapshot, report.round);
    if (report.line) unit.quality.add(*report.line);
    const std::int64_t at = report.at.steady_ms;
    std::int64_t period =
        std::chrono::duration_cast<std::chrono::milliseconds>(settings_.refresh).count();
    // A third of the expiry leaves two rounds' room before Home Assistant
    // would take a steady value for a stale one.
    if (settings_.discovery && settings_.expire_after.count() > 0)
        period = std::min<std::int64_t>(
            period,
            std::chrono::duration_cast<std::chrono::milliseconds>(settings_.expire_after).count() /
                3);
    const bool refresh = !unit.last_refresh_ms || at - *unit.last_refresh_ms >= period;
    if (refresh) unit.last_refresh_ms = at;
    for (const TopicMessage& message : record_state(layout, report.record))
        queue_state(message, refresh);
    queue_state(line_state(layout, unit.line_lost, unit.quality.percent()), refresh);
    if (report.duty) queue_state(duty_state(layout, *report.duty), refresh);
}

void MqttPublisher::Worker::queue_state(const TopicMessage& message, bool always) {
    auto [it, added] = states_.try_emplace(message.topic, message.payload);
    if (!added && !always && it->second == message.payload) return;
    it->second = message.payload;
    pending_.push_back({message.topic, message.payload, true, true});
}

void MqttPublisher::Worker::queue_line_state(Unit& unit) {
    queue_state(line_state(unit.layout, unit.line_lost, unit.quality.percent()), false);
}

void MqttPublisher::Worker::take_received(const Received& message) {
    if (settings_.discovery && message.topic == layout_.discovery_status()) {
        // Home Assistant (re)started: it may have lost what it was told.
        if (message.payload == "online")
            for (Latest& latest : latest_)
                if (std::find(discovery_topics_.begin(), discovery_topics_.end(), latest.topic) !=
                    discovery_topics_.end())
                    latest.dirty = true;
        return;
    }
    if (!settings_.allow_write || message.topic != layout_.write()) return;
    WriteRequest request;
    std::string why;
    bool valid = parse_write_request(message.payload, request, why);
    if (valid && message.retained) {
        // A retained write would be carried out again at every reconnect.
        valid = false;
        why = "a retained message: send a write live, not retained";
    }
    if (!valid) {
        pending_.push_back({layout_.write_result(),
                            write_result_payload(request, false, {kWriteInvalid, why}), false,
                            false});
        ++status_.writes;
        log("mqtt: write message refused: " + why);
        return;
    }
    std::weak_ptr<Shared> shared = shared_;
    hooks_.write(request, [shared, request](WriteResult result) {
        if (const auto s = shared.lock()) s->write_done(request, std::move(result));
    });
}

void MqttPublisher::Worker::set_latest(const std::string& topic, std::string payload,
                                       std::int64_t round) {
    for (Latest& latest : latest_) {
        if (latest.topic != topic) continue;
        latest.payload = std::move(payload);
        latest.round = round;
        latest.dirty = true;
        return;
    }
    latest_.push_back({topic, std::move(payload), true, round});
}

void MqttPublisher::Worker::acknowledge(const std::vector<int>& mids) {
    std::vector<std::int64_t> delivered;
    for (const int mid : mids) {
        if (const auto it = in_flight_.find(mid); it != in_flight_.end()) {
            delivered.push_back(it->second);
            in_flight_.erase(it);
            continue;
        }
        if (const auto it = latest_in_flight_.find(mid); it != latest_in_flight_.end()) {
            const Latest& latest = latest_[it->second];
            if (snapshot_topics_.count(latest.topic) > 0)
                status_.snapshot_round = std::max(status_.snapshot_round, latest.round);
            latest_in_flight_.erase(it);
        }
    }
    if (delivered.empty()) return;
    const StoreResult removed = queue_.remove(delivered);
    // Left in the queue, they would only go once more after a restart.
    if (!removed.ok()) log("mqtt: " + removed.message);
    status_.delivered += static_cast<std::int64_t>(delivered.size());
    queue_.size(status_.queued);
}

void MqttPublisher::Worker::store_pending() {
    if (pending_.empty() && !trim_due_) return;
    if (disk_retry_at_ && Clock::now() < *disk_retry_at_) return;
    std::size_t dropped = 0;
    // Pushing keeps the queue within its limit too.
    const StoreResult stored =
        pending_.empty()
            ? queue_.trim(now_ms(), taken_through_, settings_.queue_limit, layout_.event(), dropped)
            : queue_.push(now_ms(), pending_, taken_through_, settings_.queue_limit,
                          layout_.event(), dropped);
    if (!stored.ok()) {
        // Kept in memory, within the same limit, and tried again.
        if (pending_.size() > settings_.queue_limit) {
            const std::size_t excess = pending_.size() - settings_.queue_limit;
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(excess));
            status_.dropped += static_cast<std::int64_t>(excess);
        }
        if (stored.message != disk_error_)
            log("mqtt: queueing failed, kept in memory: " + stored.message);
        disk_error_ = stored.message;
        disk_retry_at_ = Clock::now() + kDiskRetry;
        return;
    }
    if (!disk_error_.empty()) log("mqtt: queueing on disk again");
    disk_error_.clear();
    disk_retry_at_.reset();
    pending_.clear();
    trim_due_ = false;
    status_.dropped += static_cast<std::int64_t>(dropped);
    queue_.size(status_.queued);
    if (dropped == 0) return;
    const auto now = Clock::now();
    if (loss_logged_at_ && now - *loss_logged_at_ < kLossLogEvery) return;
    log("mqtt: the queue is full (" + std::to_string(settings_.queue_limit) +
        " messages): the oldest waiting are dropped, " +
        std::to_string(status_.dropped - loss_logged_) + " so far, counted in a loss notice on " +
        layout_.event());
    loss_logged_at_ = now;
    loss_logged_ = status_.dropped;
}

void MqttPublisher::Worker::send() {
    if (!connected_) return;
    // The client sends its own again once the broker has taken the new
    // connection, but a message handed to it meanwhile could go first:
    // events out of order, an older retained state over a newer one.
    if (resending_ && (!in_flight_.empty() || !latest_in_flight_.empty())) return;
    resending_ = false;
    for (std::size_t i = 0; i < latest_.size(); ++i) {
        Latest& latest = latest_[i];
        if (!latest.dirty) continue;
        const BrokerLink::PublishResult r = link_.publish(latest.topic, latest.payload, true);
        if (r.sent == BrokerLink::Sent::not_connected) return;
        latest.dirty = false;
        if (r.sent == BrokerLink::Sent::queued) latest_in_flight_[r.mid] = i;
        if (r.sent == BrokerLink::Sent::refused) log("mqtt: " + latest.topic + ": " + r.why);
    }
    std::vector<QueuedMessage> rows;
    while (in_flight_.size() < kInFlightMax) {
        const StoreResult read =
            queue_.read_after(taken_through_, kInFlightMax - in_flight_.size(), rows);
        if (!read.ok()) {
            log("mqtt: " + read.message);
            return;
        }
        if (rows.empty()) return;
        for (const QueuedMessage& row : rows) {
            const std::string payload = row.lost ? loss_notice(row.id, row.queued_ms, *row.lost)
                                        : event_topics_.count(row.topic) > 0
                                            ? numbered(row.id, row.payload)
                                            : row.payload;
            const BrokerLink::PublishResult r = link_.publish(row.topic, payload, row.retained);
            if (r.sent == BrokerLink::Sent::not_connected) return;
            taken_through_ = row.id;
            if (r.sent == BrokerLink::Sent::queued) {
                in_flight_[r.mid] = row.id;
                continue;
            }
            // Never to be sent (a topic the client rejects): not to block the rest.
            log("mqtt: queued message " + std::to_string(row.id) + " on " + row.topic +
                " dropped: " + r.why);
            queue_.remove({row.id});
            ++status_.dropped;
        }
    }
}

bool MqttPublisher::Worker::drained() const {
    for (const Latest& latest : latest_)
        if (latest.dirty) return false;
    return latest_in_flight_.empty() && in_flight_.empty() && pending_.empty() &&
           status_.queued == 0;
}

void MqttPublisher::Worker::publish_status() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        PublisherStatus& s = shared_->status;
        const std::string last_error = shared_->last_error;
        const std::int64_t failed_attempts = s.failed_attempts;  // the link's count
        s = status_;
        s.failed_attempts = failed_attempts;
        s.connected = connected_;
        s.connections = seen_ups_;
        s.in_flight = static_cast<std::int64_t>(in_flight_.size());
        s.last_error = last_error;
    }
    shared_->changed.notify_all();
}

std::unique_ptr<MqttPublisher> MqttPublisher::start(MqttSettings settings, Hooks hooks,
                                                    std::string& error) {
    if (!check_settings(settings, error)) return nullptr;
    if (settings.allow_write && !hooks.write) {
        error = "mqtt: writes are allowed but nothing carries them out";
        return nullptr;
    }
    std::unique_ptr<MqttPublisher> publisher(new MqttPublisher);
    publisher->shared_ = std::make_shared<Shared>();
    publisher->statistics_ = hooks.statistics;
    publisher->statistics_every_ = settings.statistics_every;
    publisher->controllers_ = std::max<std::size_t>(settings.slaves.size(), 1);
    publisher->worker_ =
        std::make_unique<Worker>(std::move(settings), std::move(hooks), publisher->shared_);
    if (!publisher->worker_->start(error)) {
        publisher->worker_->finish();
        return nullptr;
    }
    return publisher;
}

MqttPublisher::~MqttPublisher() {
    if (worker_) worker_->finish();
}

void MqttPublisher::publish_round(PublishedRound&& report) {
    ++rounds_seen_;
    std::optional<std::string> statistics;
    if (statistics_ && statistics_every_ != 0 && rounds_seen_ % statistics_every_ == 0)
        statistics = statistics_();
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // Only the latest counts for the snapshot and the states.
        Handoff& waiting = shared_->waiting;
        const auto same =
            std::find_if(waiting.rounds.begin(), waiting.rounds.end(),
                         [&](const PublishedRound& r) { return r.slave == report.slave; });
        if (same != waiting.rounds.end()) {
            ++waiting.rounds_skipped;
            *same = std::move(report);
        } else {
            waiting.rounds.push_back(std::move(report));
        }
        if (statistics) waiting.statistics = std::move(statistics);
    }
    shared_->work.notify_one();
}

void MqttPublisher::publish_event(const HistoryEvent& event) { hand_in(event, false); }

void MqttPublisher::publish_queued_event(const HistoryEvent& event) { hand_in(event, true); }

void MqttPublisher::hand_in(const HistoryEvent& event, bool queued) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        std::deque<HandedEvent>& events = shared_->waiting.events;
        if (events.size() >= kEventHandoff) {
            // A queued one stays on disk; only its count and status are lost.
            events.pop_front();
            ++shared_->waiting.events_dropped;
        }
        events.push_back({event, queued});
    }
    shared_->work.notify_one();
}

void MqttPublisher::publish_line(const LineFigures& figures, int slave) {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        std::vector<std::pair<int, LineFigures>>& broken = shared_->waiting.broken_rounds;
        broken.emplace_back(slave, figures);
        if (broken.size() > LineQuality::kRounds * controllers_) broken.erase(broken.begin());
    }
    shared_->work.notify_one();
}

PublisherStatus MqttPublisher::status() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->status;
}

bool MqttPublisher::wait_for(const std::function<bool(const PublisherStatus&)>& done,
                             Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_until(lock, deadline, [&] { return done(shared_->status); });
}
