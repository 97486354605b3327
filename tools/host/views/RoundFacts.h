#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/SPModbus.h"
#include "tools/common/ValueText.h"
#include "tools/history/EventDetector.h"
#include "tools/history/HistoryEvent.h"
#include "tools/host/views/LineWatch.h"
#include "tools/line/RequestStats.h"
#include "tools/line/RoundReport.h"
#include "vorlan/Vorlan_Data_t.h"

namespace line {
class LineTransport;
}

// One value the driver answers Get_Value for, as it answered: a number or
// its refusal.
struct QueryValue {
    std::string name;
    bool tenths = false;         // shown with one decimal
    std::optional<float> value;  // none: refused
    std::string refusal;         // the driver's text, when refused

    // The number as every output spells it: tenths to one decimal, the rest
    // whole, so that 27.1 reads 27.1 and not the float's 27.100000381.
    value_text::Number number() const;
    // "27.1", "230"; the refusal's text when refused.
    std::string text() const;
};

// Everything every output shows of one round that ended, made once by the
// round loop's thread (Session::facts_of) and never changed after: outputs
// that hand it to a thread of their own keep the shared pointer. Nothing that
// has this asks the driver again or parses its text again.
struct RoundFacts {
    // How it ended, whose it was (station, slave) and its line figures.
    line::RoundReport report;
    Moment at;  // when the round loop took its report
    // What the driver saved in this round (SaveDeviceHistory); none when it
    // saved nothing (a round that did not complete).
    std::optional<Vorlan_Data_t> record;
    // Of a completed round: the driver's snapshot text (code 801) exactly,
    // asked when the round loop took the report.
    std::string snapshot;
    // That text parsed, a JSON object; null when it is none (`unreadable`
    // says why). Parsed when first asked for, once, on whichever thread asks
    // first: a run whose outputs only pass the text on (--json, the broker)
    // parses nothing.
    const Json::Value& document() const;
    const std::string& unreadable() const;
    std::vector<QueryValue> values;  // of a completed round, in kQueryNames' order
    // The line's state after this round, and the line's events it made.
    LineStatus line;
    std::vector<HistoryEvent> line_events;
    // The round's controller's statistics once this round was counted.
    std::shared_ptr<const line::StatsSnapshot> stats;

    bool completed() const { return report.completed(); }

private:
    void parse() const;

    mutable std::once_flag parsed_;
    mutable Json::Value document_;
    mutable std::string unreadable_;
};

// The one place the round's facts are asked of the driver, and how often
// they were asked and parsed (RoundFacts::document), so that a test can hold
// the host to once a round.
namespace round_facts {

struct Counts {
    std::atomic<std::uint64_t> snapshots_asked{0};  // code 801
    std::atomic<std::uint64_t> snapshots_parsed{0};
    std::atomic<std::uint64_t> values_asked{0};  // Get_Value, one per value
};
Counts& counts();

// The driver's snapshot text (code 801), or nothing if it gives none.
std::string ask_snapshot(line::LineTransport& transport);
// Get_Value for every name of kQueryNames.
std::vector<QueryValue> ask_values(const SPModbus& device);
}  // namespace round_facts
