#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The console's workers. Accepted connections are served by a fixed number
// of threads, with a fixed number in flight (served or waiting); beyond that
// they go to a few threads of their own that only refuse them, so that a
// client learns at once that it must come back. When the refusals waiting
// are full too the accepting thread waits, and further clients wait in the
// kernel's backlog: threads, memory and sockets are bounded, however many
// come.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(std::size_t workers, std::size_t in_flight, std::size_t refusers,
                std::size_t refusals_queued);
    ~BoundedPool() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // Whether the calling thread is one that refuses its connections.
    static bool refusing();
    // When the job the calling thread runs was handed over, that is when its
    // connection was accepted: a request's deadline counts from there.
    static std::chrono::steady_clock::time_point accepted_at();

private:
    using Job = std::function<void()>;
    void serve();
    void refuse();
    // The next job of `jobs`; `busy`, if given, counts it until it is done.
    bool take(std::deque<Job>& jobs, std::condition_variable& has_work, Job& job,
              std::size_t* busy);

    const std::size_t in_flight_;
    const std::size_t refusals_queued_;
    std::mutex mutex_;
    std::condition_variable has_work_;
    std::condition_variable has_refusal_;
    std::condition_variable has_room_;
    std::deque<Job> jobs_;
    std::deque<Job> refusals_;
    std::size_t serving_ = 0;  // jobs taken by a worker and not yet done
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
