/*
 * Turns finished rounds, events and duty status into the JSON and metrics texts of a LiveView.
 * completed(), event() and duty() each put a new shared object in place of the old one instead of
 * changing it, and round() gathers the current pointers into an Inputs, so a maker handed out
 * earlier keeps its own state while the builder moves on. make() derives every text from that
 * Inputs. For a completed round, completed() has to come before round(), or the view pairs the new
 * round number with the previous snapshot.
 */
#include "tools/host/views/LiveViewBuilder.h"

#include <json/writer.h>

#include <cstdio>

#include "tools/common/ValueJson.h"
#include "tools/facts/FieldFacts.h"
#include "tools/history/DutyText.h"
#include "tools/history/TimeText.h"
#include "tools/host/views/MetricsText.h"
#include "tools/host/views/StatsReport.h"
#include "tools/report/ZoneOffsets.h"

using line::round_end_text;
using line::RoundReport;
using line::StatsSnapshot;

namespace {

// Empty indentation keeps the document on one line, and ten significant digits keep binary
// rounding out of the text: 0.1 is written as 0.1, where 17 digits would give 0.10000000000000001.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 10;
    return Json::writeString(builder, value);
}

// A refused query keeps its place in the list, with "refused" instead of "value" and "text", so a
// reader must test which keys a row has.
Json::Value values_json(const std::vector<QueryValue>& values) {
    Json::Value list(Json::arrayValue);
    for (const QueryValue& value : values) {
        Json::Value row(Json::objectValue);
        row["name"] = value.name;
        if (value.value) {
            row["value"] = value_json(value.number());
            row["text"] = value.text();  // JSON's 26.0 reads "26" in a browser
        } else
            row["refused"] = value.refusal;
        list.append(row);
    }
    return list;
}

Json::Value table_json(const Json::Value& snapshot) {
    Json::Value list(Json::arrayValue);
    // A null document, as before the first completed round, gives an empty array, so the page can
    // always loop over the table.
    if (snapshot.isNull()) return list;
    for (const TableCell& cell : snapshot_cells(snapshot)) {
        Json::Value row(Json::objectValue);
        row["name"] = cell.name;
        row["value"] = cell.value;
        row["alarm"] = cell.mark == "!";
        row["unit"] = std::string(unit_of(cell.name));
        // So the page can tell a fault from a status flag that is merely set.
        if (const FieldFacts* facts = facts_of(cell.name)) {
            row["kind"] = kind_name(facts->kind);
            if (facts->mark == FieldMark::headline) row["headline"] = true;
        }
        list.append(row);
    }
    return list;
}

// "12:42:03", on the host's clock.
std::string clock_text(std::int64_t utc_ms) {
    const CivilTime t = civil_time(utc_ms, Zone::local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return text;
}

// "25 s ago", to the second: the page is drawn again every second or so.
std::string age_text(std::int64_t ms) {
    // A negative age, as after the host's clock is set back, also ends here.
    if (ms < 1000) return "under a second ago";
    // Dividing and multiplying again drops the milliseconds, so 25900 becomes 25000 before it is
    // spelled.
    return duration_text(ms / 1000 * 1000) + " ago";
}

// The line's state as the header says it, and the facts it is made of.
Json::Value line_json(const LineStatus& line) {
    Json::Value out(Json::objectValue);
    out["state"] = line_condition_name(line.condition);
    out["since"] = iso8601(line.since_ms, Zone::local);
    out["sinceMs"] = static_cast<Json::Int64>(line.since_ms);
    out["failedRounds"] = line.failed_rounds;
    out["staleAfterMs"] = static_cast<Json::Int64>(line.stale_after_ms);
    out["stale"] = line.stale();
    out["up"] = line.up();
    // An age implies a last completed round: last_completed_ms is dereferenced below on the
    // strength of this test alone, so LineStatus must keep the two in step.
    const std::optional<std::int64_t> age = line.age_ms();
    if (age) {
        out["ageMs"] = static_cast<Json::Int64>(*age);
        out["lastCompletedMs"] = static_cast<Json::Int64>(*line.last_completed_ms);
    }
    const std::string rounds =
        std::to_string(line.failed_rounds) + (line.failed_rounds == 1 ? " round" : " rounds");
    std::string text;
    switch (line.condition) {
        case LineCondition::waiting:
            text = "Line: waiting for the first round";
            break;
        case LineCondition::answering:
            text = "Line: answering";
            break;
        case LineCondition::failing:
            text = "Line: failing since " + clock_text(line.since_ms) + ", " + rounds;
            break;
        case LineCondition::lost:
            text = "Line: lost since " + clock_text(line.since_ms) + " (" + rounds + " failed)";
            break;
    }
    out["text"] = text;
    // With an age this reads like "Showing round 7, 25 s ago (stale)"; the round is the last
    // completed one, not the latest tried.
    out["shown"] = age ? "Showing round " + std::to_string(line.last_completed_round) + ", " +
                             age_text(*age) + (line.stale() ? " (stale)" : "")
                       : std::string("Nothing to show yet");
    return out;
}

}  // namespace

// Not changed once completed_ points to it, since makers share it. The trend is set even when the
// round is null, and make() dereferences it unchecked.
struct LiveViewBuilder::Completed {
    std::shared_ptr<const RoundFacts> round;  // none before the first
    std::int64_t at_ms = 0;
    std::shared_ptr<const LiveTrend::Frozen> trend;  // with this round in it
};

// Everything a view is made of, as it was at the end of its round.
struct LiveViewBuilder::Inputs {
    std::optional<int> slave;
    std::uint64_t view;
    // The last completed round's number, 0 before the first; the latest round tried is in
    // `report`.
    int round;
    std::shared_ptr<const Completed> completed;
    std::shared_ptr<const Events> events;
    std::shared_ptr<const DutyStatus> duty;
    RoundReport report;
    StatsSource stats;
    std::int64_t at_ms;
    LineStatus line;
};

std::shared_ptr<const LiveView> LiveViewBuilder::make(const Inputs& in) {
    const Completed& completed = *in.completed;
    static const RoundFacts kNone;
    // An empty RoundFacts stands in until a round completes, so the code below needs no null
    // checks. Its empty snapshot does not parse, which leaves document() null and the table empty.
    const RoundFacts& round = completed.round ? *completed.round : kNone;
    auto view = std::make_shared<LiveView>();
    view->round = in.round;
    view->snapshot = round.snapshot;

    Json::Value values(Json::objectValue);
    values["round"] = in.round;
    values["values"] = values_json(round.values);
    view->values_json = compact(values);

    // Called once per view, so that the statistics text, the page and the metrics all show the
    // same counts.
    const StatsSnapshot stats = in.stats();
    const Json::Value stats_doc = stats_json(stats);
    view->stats_json = compact(stats_doc);

    Json::Value events(Json::objectValue);
    Json::Value& list = events["events"] = Json::Value(Json::arrayValue);
    for (const Json::Value& event : *in.events) list.append(event);
    view->events_json = compact(events);

    Json::Value page(Json::objectValue);
    page["view"] = static_cast<Json::UInt64>(in.view);
    page["round"] = in.round;
    page["completedAt"] = iso8601(completed.at_ms, Zone::local);
    page["latestRound"] = in.report.number;
    page["latestEnd"] = round_end_text(in.report.end);
    page["at"] = iso8601(in.at_ms, Zone::local);
    page["table"] = table_json(round.document());
    page["values"] = values["values"];
    page["stats"] = stats_doc;
    page["events"] = list;
    page["line"] = line_json(in.line);
    // The key is left out when there is no slave address, whereas the tile below writes 0 for that
    // case.
    if (in.slave) page["slave"] = *in.slave;
    if (in.duty->service || in.duty->exercise) page["duty"] = duty_json(*in.duty, Zone::local);
    // The trend's window and a little beyond, for its axis to read as the host's clock.
    page["offsets"] =
        zone_offsets(in.at_ms - LiveTrend::kWindowMs, in.at_ms + LiveTrend::kSliceMs, Zone::local);
    view->page_json = compact(page);

    view->trend_json = LiveTrend::json(*completed.trend);
    view->metrics =
        metrics_text(in.round, round.document(), round.values, stats, in.line, in.slave) +
        duty_metrics_text(*in.duty);

    // The tile is a copy of the page's line state with the round numbers added, so it needs no
    // formatting of its own.
    Json::Value tile = page["line"];
    tile["slave"] = in.slave.value_or(0);
    tile["round"] = in.round;
    tile["latestRound"] = in.report.number;
    tile["latestEnd"] = round_end_text(in.report.end);
    view->tile_json = compact(tile);
    return view;
}

LiveViewBuilder::LiveViewBuilder(std::optional<int> slave)
    : slave_(slave),
      events_(std::make_shared<const Events>()),
      duty_(std::make_shared<const DutyStatus>()) {
    // A Completed without a round but with a frozen trend lets round() be called before any round
    // has completed.
    auto none = std::make_shared<Completed>();
    none->trend = trend_.frozen();
    completed_ = std::move(none);
}

void LiveViewBuilder::completed(std::shared_ptr<const RoundFacts> round, std::int64_t at_ms) {
    auto completed = std::make_shared<Completed>();
    completed->at_ms = at_ms;
    // The order matters here: the document is read before `round` is moved from, and the point is
    // added before the trend is frozen, so the frozen trend includes this round. This call also
    // parses the snapshot on the caller's thread; later calls reuse the result.
    if (round->document().isObject()) trend_.add(at_ms, round->document());
    completed->round = std::move(round);
    completed->trend = trend_.frozen();
    completed_ = std::move(completed);
}

void LiveViewBuilder::event(const HistoryEvent& event) {
    Json::Value row(Json::objectValue);
    row["at"] = iso8601(event.at_ms, Zone::local);
    row["kind"] = event_kind_name(event.kind);
    row["signal"] = event.signal;
    row["text"] = event_line(event, Zone::local);
    // A new vector is built because makers may still be reading the old one. With 50 events held,
    // the new row and the 49 newest are kept and the oldest falls out.
    auto events = std::make_shared<Events>();
    events->reserve(kEventsKept);
    events->push_back(std::move(row));
    for (const Json::Value& older : *events_) {
        if (events->size() == kEventsKept) break;
        events->push_back(older);
    }
    events_ = std::move(events);
}

void LiveViewBuilder::duty(const DutyStatus& status) {
    duty_ = std::make_shared<const DutyStatus>(status);
}

LiveBoard::Maker LiveViewBuilder::round(const RoundReport& report, StatsSource stats,
                                        std::int64_t at_ms, const LineStatus& line) {
    // A broken round leaves this number alone: if round 7 completed and round 8 broke, the view
    // says round 7 and latestRound 8.
    if (report.completed()) last_completed_ = report.number;
    // The initialisers follow the field order of Inputs, so a field added there needs its value at
    // the same place here. views_ is raised before use, so the first view is number 1.
    auto inputs = std::make_shared<const Inputs>(Inputs{slave_, ++views_, last_completed_,
                                                        completed_, events_, duty_, report,
                                                        std::move(stats), at_ms, line});
    // The maker holds just a shared pointer, so copying it copies none of the inputs.
    return [inputs] { return make(*inputs); };
}
