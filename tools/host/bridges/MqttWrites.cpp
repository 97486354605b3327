/*
 * Passes broker writes from whichever thread calls take() to one worker thread, through a queue
 * guarded by mutex_. The worker sleeps on changed_, takes the oldest request, puts it to the desk
 * and hands the outcome to that request's callback. A request is answered once: by the worker, by
 * take() when it is turned away, or by stop() when it was still waiting.
 */
#include "tools/host/bridges/MqttWrites.h"

void MqttWrites::start(WriteDesk& desk, std::string topic) {
    stop();
    desk_ = &desk;
    topic_ = std::move(topic);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread(&MqttWrites::run, this);
}

void MqttWrites::stop() {
    std::deque<std::pair<WriteRequest, MqttPublisher::WriteDone>> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Emptied in the same locked step that sets stopping_, so a later take() is refused and no
        // request stays behind unanswered.
        left.swap(waiting_);
    }
    changed_.notify_all();
    for (auto& [request, done] : left) done({kWriteRefused, "the host is stopping"});
    if (thread_.joinable()) thread_.join();
}

void MqttWrites::take(const WriteRequest& request, MqttPublisher::WriteDone done) {
    const char* refused = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            refused = "the host is stopping";
        else if (waiting_.size() >= kWaitingMax)
            refused = "too many writes waiting";
        else
            waiting_.emplace_back(request, std::move(done));
    }
    if (refused) {
        done({kWriteRefused, refused});
        return;
    }
    changed_.notify_all();
}

void MqttWrites::run() {
    for (;;) {
        std::pair<WriteRequest, MqttPublisher::WriteDone> next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // The lock is released by now, so take() can go on queueing while the line is busy.
        const RegisterWrite write{next.first.address, {next.first.value}};
        // The broker does not say which client published; the topic and the
        // message's own id are what is known of where it came from.
        const WriteSource source{
            WriteOrigin::broker,
            "mqtt " + topic_ + (next.first.id.empty() ? "" : " id " + next.first.id)};
        const WriteReport report = desk_->write(source, write);
        next.second({write_outcome_text(report.outcome), report.detail});
    }
}
