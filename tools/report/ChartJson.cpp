#include "tools/report/ChartJson.h"

#include <algorithm>
#include <set>

#include "tools/web/PageJson.h"

namespace {

const char* kind_name(PanelKind kind) {
    switch (kind) {
        case PanelKind::lines:
            return "lines";
        case PanelKind::steps:
            return "steps";
        case PanelKind::lanes:
            return "lanes";
        case PanelKind::counts:
            return "counts";
    }
    return "";
}

bool ever_set(const ChartData& data, std::size_t column) {
    const auto& values = data.points.columns[column];
    return std::any_of(values.begin(), values.end(),
                       [](const std::optional<double>& v) { return v && *v != 0; });
}

// Columns a panel draws: every series, and the alarm lanes that show something.
std::vector<bool> drawn_columns(const ChartData& data) {
    const std::vector<ChartColumn>& columns = chart_columns();
    std::vector<bool> drawn(columns.size(), false);
    for (std::size_t c = 0; c < columns.size(); ++c)
        drawn[c] = !columns[c].alarm || ever_set(data, c);
    return drawn;
}

Json::Value step_texts(const ChartData& data, std::size_t column, const EnumTexts& texts) {
    std::set<unsigned> seen;
    for (const auto& value : data.points.columns[column])
        if (value) seen.insert(static_cast<unsigned>(*value));
    Json::Value out(Json::objectValue);
    for (const unsigned value : seen) out[std::to_string(value)] = texts.text(value);
    return out;
}

Json::Value series_json(const ChartData& data, std::size_t column, const PlotSeries& series) {
    Json::Value out(Json::objectValue);
    out["label"] = series.key;
    out["unit"] = std::string(series_unit(series));
    out["axis"] = series.axis == PlotAxis::left ? "left" : "right";
    out["color"] = series.color;
    out["dash"] = series.dashed;
    out["column"] = static_cast<Json::UInt64>(column);
    const ChartColumn& source = chart_columns()[column];
    const SnapshotMember* member =
        series.source == SeriesSource::member ? &kSnapshotMembers[source.member] : nullptr;
    out["scale"] = member && member->rule == SnapshotRule::tenths ? 10 : 1;
    if (member && member->texts) out["texts"] = step_texts(data, column, *member->texts);
    return out;
}

void add_lanes(const ChartData& data, Json::Value& panel) {
    const std::vector<ChartColumn>& columns = chart_columns();
    Json::Value& clear = panel["clear"] = Json::Value(Json::arrayValue);
    std::size_t alarm = 0;
    for (std::size_t c = std::size(kPlotSeries); c < columns.size(); ++c, ++alarm) {
        const char* key = kSnapshotMembers[columns[c].member].key;
        if (!ever_set(data, c)) {
            clear.append(key);
            continue;
        }
        Json::Value lane(Json::objectValue);
        lane["label"] = key;
        lane["column"] = static_cast<Json::UInt64>(alarm_column(alarm));
        panel["series"].append(lane);
    }
}

}  // namespace

Json::Value chart_panels(const ChartData& data) {
    Json::Value panels(Json::arrayValue);
    for (const PlotPanel& table_panel : kPlotPanels) {
        Json::Value panel(Json::objectValue);
        panel["id"] = table_panel.id;
        panel["title"] = table_panel.title;
        panel["kind"] = kind_name(table_panel.kind);
        panel["series"] = Json::Value(Json::arrayValue);
        for (std::size_t s = 0; s < std::size(kPlotSeries); ++s)
            if (std::string_view(kPlotSeries[s].panel) == table_panel.id)
                panel["series"].append(series_json(data, s, kPlotSeries[s]));
        if (table_panel.kind == PanelKind::lanes) {
            add_lanes(data, panel);
            panel["alarm_texts"].append(snapshot_text::alarm_off);
            panel["alarm_texts"].append(snapshot_text::alarm_on);
        }
        panels.append(panel);
    }
    return panels;
}

void append_chart_arrays(const ChartData& data, std::string& out) {
    out += "\"x\":[";
    const auto& x = data.points.x;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, x[i]);
    }
    out += "],\"columns\":[";
    const std::vector<bool> drawn = drawn_columns(data);
    for (std::size_t c = 0; c < data.points.columns.size(); ++c) {
        if (c) out += ',';
        if (!drawn[c]) {
            out += "null";
            continue;
        }
        out += '[';
        const auto& values = data.points.columns[c];
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            append_json_number(out, values[i]);
        }
        out += ']';
    }
    out += ']';
}
