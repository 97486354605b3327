#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// What the console shows of one round, made whole by the round loop and
// never changed after: the server hands out the bodies as they are, so a
// request costs a copy and never waits for the line or the driver.
struct LiveView {
    int round = 0;            // the round this view is of; 0 before the first
    std::string snapshot;     // the 801 text exactly as the driver returned it
    std::string values_json;  // the eight query values
    std::string stats_json;   // the per-request statistics
    std::string events_json;  // the latest events
    std::string page_json;    // all of the above for the page, and the table
    std::string trend_json;   // the last minutes, for the plots
    std::string metrics;      // Prometheus text
};

// Where the round loop leaves the latest view and the server takes it.
class LiveBoard {
public:
    LiveBoard() : view_(std::make_shared<const LiveView>()) {}

    void publish(std::shared_ptr<const LiveView> view) {
        std::lock_guard<std::mutex> lock(mutex_);
        view_ = std::move(view);
    }
    std::shared_ptr<const LiveView> latest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return view_;
    }

private:
    mutable std::mutex mutex_;  // held for a pointer's copy only
    std::shared_ptr<const LiveView> view_;
};
