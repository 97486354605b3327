#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "tools/history/HistoryEvent.h"
#include "tools/host/views/RoundFacts.h"

// A moment between rounds, for one controller: the line's state then.
struct IdleMoment {
    std::size_t station = 0;  // its place in the line's turn order
    Moment at;
    LineStatus line;
    bool changed = false;                   // the line's state changed at this moment
    std::vector<HistoryEvent> line_events;  // the loss, once, when it became due
};

// What an output of `poll` and `simulate` is told of the run, all on the
// round loop's thread: each round that ended, the history's events, and a
// few times a second while no round ends. An output that works on a thread of
// its own keeps the round's shared pointer; none asks the driver itself.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void round_ended(const std::shared_ptr<const RoundFacts>& round) = 0;
    // Events as the history derived them, once the store took them (`stored`)
    // or failed to.
    virtual void events(const std::vector<HistoryEvent>& /*events*/, bool /*stored*/) {}
    virtual void idle(const IdleMoment& /*moment*/) {}
};

// Whose rounds an observer is told of.
enum class Follows {
    first_controller,  // the broker alone on the line
    every_controller,  // the history, the console, the broker of several
};

// The run's observers in the order they were added (the history first, so
// that the others see what it stored), each told only the rounds it follows.
class RunObservers {
public:
    void add(RunObserver& observer, Follows follows) { list_.push_back({&observer, follows}); }
    void remove(const RunObserver& observer) {
        list_.erase(std::remove_if(list_.begin(), list_.end(),
                                   [&](const Entry& e) { return e.observer == &observer; }),
                    list_.end());
    }

    void round_ended(const std::shared_ptr<const RoundFacts>& round) const {
        for (const Entry& e : list_)
            if (follows(e, round->report.station)) e.observer->round_ended(round);
    }
    void events(const std::vector<HistoryEvent>& events, bool stored) const {
        for (const Entry& e : list_) e.observer->events(events, stored);
    }
    // Each observer the events of the controllers it follows: `every` all of
    // them, `first` the first controller's and the store's own.
    void events(const std::vector<HistoryEvent>& every, const std::vector<HistoryEvent>& first,
                bool stored) const {
        for (const Entry& e : list_) {
            const std::vector<HistoryEvent>& its =
                e.follows == Follows::every_controller ? every : first;
            if (!its.empty()) e.observer->events(its, stored);
        }
    }
    void idle(const IdleMoment& moment) const {
        for (const Entry& e : list_)
            if (follows(e, moment.station)) e.observer->idle(moment);
    }

private:
    struct Entry {
        RunObserver* observer;
        Follows follows;
    };
    // The one place that decides whose rounds an output sees.
    static bool follows(const Entry& e, std::size_t station) {
        return e.follows == Follows::every_controller || station == 0;
    }

    std::vector<Entry> list_;
};
