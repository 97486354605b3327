#include "tools/host/LiveViewBuilder.h"

#include <json/reader.h>
#include <json/writer.h>

#include "tools/history/TimeText.h"
#include "tools/host/MetricsText.h"
#include "tools/host/StatsReport.h"
#include "tools/report/PlotTable.h"
#include "vorlan/snapshot_members.h"

namespace {

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 10;
    return Json::writeString(builder, value);
}

Json::Value values_json(const std::vector<TableCell>& values) {
    Json::Value list(Json::arrayValue);
    for (const TableCell& cell : values) {
        Json::Value row(Json::objectValue);
        row["name"] = cell.name;
        if (cell.mark.empty())
            row["value"] = std::stod(cell.value);
        else
            row["refused"] = cell.value;
        list.append(row);
    }
    return list;
}

// The report's panels of measurements, drawn live from the members they plot.
const Json::Value& trend_panels() {
    static const Json::Value panels = [] {
        Json::Value list(Json::arrayValue);
        for (const PlotPanel& panel : kPlotPanels) {
            if (panel.kind != PanelKind::lines) continue;
            Json::Value entry(Json::objectValue);
            entry["id"] = panel.id;
            entry["title"] = panel.title;
            Json::Value& series = entry["series"] = Json::Value(Json::arrayValue);
            for (const PlotSeries& s : kPlotSeries) {
                if (std::string_view(s.panel) != panel.id) continue;
                Json::Value one(Json::objectValue);
                one["key"] = s.key;
                one["axis"] = s.axis == PlotAxis::left ? "left" : "right";
                one["color"] = s.color;
                one["dashed"] = s.dashed;
                one["unit"] = std::string(series_unit(s));
                series.append(one);
            }
            list.append(entry);
        }
        return list;
    }();
    return panels;
}

bool plotted(const std::string& key) {
    for (const Json::Value& panel : trend_panels())
        for (const Json::Value& series : panel["series"])
            if (series["key"].asString() == key) return true;
    return false;
}

Json::Value table_json(const std::vector<TableCell>& table) {
    Json::Value list(Json::arrayValue);
    for (const TableCell& cell : table) {
        Json::Value row(Json::objectValue);
        row["name"] = cell.name;
        row["value"] = cell.value;
        row["alarm"] = cell.mark == "!";
        row["unit"] = std::string(signal_unit(cell.name));
        list.append(row);
    }
    return list;
}

}  // namespace

void LiveViewBuilder::completed(const std::string& snapshot, std::vector<TableCell> values,
                                std::int64_t at_ms) {
    snapshot_ = snapshot;
    values_ = std::move(values);
    completed_at_ms_ = at_ms;
    std::string error;
    table_.clear();
    parsed_ = Json::Value();
    if (!snapshot_cells(snapshot, table_, error)) return;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(snapshot.data(), snapshot.data() + snapshot.size(), &parsed_, nullptr);

    TrendPoint point{at_ms, Json::Value(Json::objectValue)};
    for (const SnapshotMember& member : kSnapshotMembers) {
        const Json::Value& value = parsed_[member.key];
        if (value.isNumeric() && plotted(member.key)) point.members[member.key] = value;
    }
    trend_.push_back(std::move(point));
    while (!trend_.empty() && trend_.front().at_ms < at_ms - kTrendMs) trend_.pop_front();
}

void LiveViewBuilder::event(const HistoryEvent& event) {
    Json::Value row(Json::objectValue);
    row["at"] = iso8601(event.at_ms, Zone::local);
    row["kind"] = event_kind_name(event.kind);
    row["signal"] = event.signal;
    row["text"] = event_line(event, Zone::local);
    events_.push_front(std::move(row));
    if (events_.size() > kEventsKept) events_.pop_back();
}

std::shared_ptr<const LiveView> LiveViewBuilder::view(const RoundReport& report,
                                                      const StatsSnapshot& stats,
                                                      std::int64_t at_ms) {
    if (report.completed()) last_completed_ = report.number;
    auto view = std::make_shared<LiveView>();
    view->round = last_completed_;
    view->snapshot = snapshot_;

    Json::Value values(Json::objectValue);
    values["round"] = last_completed_;
    values["values"] = values_json(values_);
    view->values_json = compact(values);

    const Json::Value stats_doc = stats_json(stats);
    view->stats_json = compact(stats_doc);

    Json::Value events(Json::objectValue);
    events["events"] = Json::Value(Json::arrayValue);
    for (const Json::Value& event : events_) events["events"].append(event);
    view->events_json = compact(events);

    Json::Value page(Json::objectValue);
    page["round"] = last_completed_;
    page["completedAt"] = iso8601(completed_at_ms_, Zone::local);
    page["latestRound"] = report.number;
    page["latestEnd"] = round_end_text(report.end);
    page["at"] = iso8601(at_ms, Zone::local);
    page["table"] = table_json(table_);
    page["values"] = values["values"];
    page["stats"] = stats_doc;
    page["events"] = events["events"];
    view->page_json = compact(page);

    Json::Value trend(Json::objectValue);
    trend["panels"] = trend_panels();
    Json::Value& times = trend["times"] = Json::Value(Json::arrayValue);
    Json::Value& series = trend["series"] = Json::Value(Json::objectValue);
    for (const TrendPoint& point : trend_) {
        const Json::ArrayIndex i = times.size();
        times.append(static_cast<Json::Int64>(point.at_ms));
        for (const std::string& key : point.members.getMemberNames()) {
            Json::Value& column = series[key];
            while (column.size() < i) column.append(Json::Value());
            column.append(point.members[key]);
        }
    }
    view->trend_json = compact(trend);

    view->metrics = metrics_text(last_completed_, parsed_, values_, stats);
    return view;
}
