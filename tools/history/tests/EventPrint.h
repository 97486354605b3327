#pragma once

#include <ostream>

#include "tools/history/HistoryEvent.h"

// How GoogleTest shows an event in a failure: its controller and its line, in UTC.
inline void PrintTo(const HistoryEvent& event, std::ostream* out) {
    *out << "slave " << event.slave << ": " << event_line(event, Zone::utc);
}
