#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// What the console shows of one round, made whole once and never changed
// after: the server hands out the bodies as they are, so a request never
// waits for the line or the driver, and costs a copy once the view is made.
struct LiveView {
    int round = 0;            // the round this view is of; 0 before the first
    std::string snapshot;     // the 801 text exactly as the driver returned it
    std::string values_json;  // the eight query values
    std::string stats_json;   // the per-request statistics
    std::string events_json;  // the latest events
    std::string page_json;    // all of the above for the page, and the table
    std::string trend_json;   // the last minutes, for the plots
    std::string metrics;      // Prometheus text
    std::string tile_json;    // the controller's tile: its line's state, its last round
};

// Where the round loop leaves each round and the server takes its view. The
// round loop leaves only what the view is made of; the view is made when a
// request first asks for it, on the worker that asks, and kept for the
// requests after it until the next round. A round costs the loop no text,
// and a round no client asks for costs nothing.
class LiveBoard {
public:
    // Makes the view of one round; called at most once, on a worker.
    using Maker = std::function<std::shared_ptr<const LiveView>()>;

    LiveBoard() : view_(std::make_shared<const LiveView>()) {}

    // Never waits for a view being made.
    void publish(Maker make) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = std::move(make);
    }

    std::shared_ptr<const LiveView> latest() const {
        const std::lock_guard<std::mutex> making(making_);  // one view made at a time
        Maker make;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!pending_) return view_;
            make = std::move(pending_);
            pending_ = nullptr;
        }
        std::shared_ptr<const LiveView> view = make();
        std::lock_guard<std::mutex> lock(mutex_);
        view_ = view;
        ++made_;
        return view;
    }

    // Views made so far.
    std::uint64_t made() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_;
    }

private:
    mutable std::mutex making_;
    mutable std::mutex mutex_;  // held for a pointer's copy only
    mutable Maker pending_;
    mutable std::shared_ptr<const LiveView> view_;
    mutable std::uint64_t made_ = 0;
};
