#include "tools/console/BoundedPool.h"

namespace {

thread_local bool t_refusing = false;
thread_local std::chrono::steady_clock::time_point t_accepted_at;

}  // namespace

BoundedPool::BoundedPool(std::size_t workers, std::size_t in_flight, std::size_t refusers,
                         std::size_t refusals_queued)
    : in_flight_(in_flight), refusals_queued_(refusals_queued) {
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { serve(); });
    for (std::size_t i = 0; i < refusers; ++i) threads_.emplace_back([this] { refuse(); });
}

BoundedPool::~BoundedPool() { shutdown(); }

bool BoundedPool::refusing() { return t_refusing; }

std::chrono::steady_clock::time_point BoundedPool::accepted_at() { return t_accepted_at; }

void BoundedPool::enqueue(std::function<void()> accepted) {
    Job fn = [accepted = std::move(accepted), at = std::chrono::steady_clock::now()] {
        t_accepted_at = at;
        accepted();
    };
    std::unique_lock<std::mutex> lock(mutex_);
    // A job is never dropped: it owns the connection's socket and closes it.
    has_room_.wait(lock, [this] {
        return jobs_.size() + serving_ < in_flight_ || refusals_.size() < refusals_queued_ ||
               stopping_;
    });
    if (jobs_.size() + serving_ < in_flight_ || stopping_) {
        jobs_.push_back(std::move(fn));
        has_work_.notify_one();
        return;
    }
    refusals_.push_back(std::move(fn));
    has_refusal_.notify_one();
}

void BoundedPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    has_work_.notify_all();
    has_refusal_.notify_all();
    has_room_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

bool BoundedPool::take(std::deque<Job>& jobs, std::condition_variable& has_work, Job& job,
                       std::size_t* busy) {
    std::unique_lock<std::mutex> lock(mutex_);
    has_work.wait(lock, [&] { return !jobs.empty() || stopping_; });
    // What was accepted is still run, so that every socket is closed.
    if (jobs.empty()) return false;
    job = std::move(jobs.front());
    jobs.pop_front();
    // A job being served is still in flight: no room is given for it yet.
    if (busy != nullptr) {
        ++*busy;
        return true;
    }
    has_room_.notify_one();
    return true;
}

void BoundedPool::serve() {
    Job job;
    while (take(jobs_, has_work_, job, &serving_)) {
        job();
        job = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        --serving_;
        has_room_.notify_one();
    }
}

void BoundedPool::refuse() {
    t_refusing = true;
    Job job;
    while (take(refusals_, has_refusal_, job, nullptr)) {
        job();
        job = nullptr;
    }
}
