#pragma once

#include <future>
#include <thread>

// The host that loads the plug-in runs many threads, and a process that has
// started one does more work in places: glibc takes the stdio lock on every
// write to standard output, and libstdc++ counts shared references with
// atomic instructions. So what is measured runs in such a process: this
// starts a thread that waits, doing nothing, until the object goes.
class SecondThread {
public:
    SecondThread() : thread_([done = done_.get_future()]() mutable { done.wait(); }) {}
    ~SecondThread() {
        done_.set_value();
        thread_.join();
    }

    SecondThread(const SecondThread&) = delete;
    SecondThread& operator=(const SecondThread&) = delete;

private:
    std::promise<void> done_;
    std::thread thread_;
};
