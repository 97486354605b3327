/*
 * Collects the plotted members of each completed round into time slices and writes them as the
 * JSON the page draws. add feeds the open slice, turns it into text when a later slice begins and
 * drops slices that have left the window. It then puts up a new Frozen, from which json joins the
 * ready texts and the open slice, rendered on the spot. Values, columns and key texts follow the
 * order of plotted(), so one index fits them all.
 */
#include "tools/host/views/LiveTrend.h"

#include <json/writer.h>

#include <limits>

#include "tools/report/PlotTable.h"

namespace {

// The live plots draw no gap: a pause joins the points either side of it.
constexpr std::int64_t kNoGap = std::numeric_limits<std::int64_t>::max();

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    // The plotted values come in tenths at most: one decimal spells them as
    // the controller sent them (27.1, not a float's 27.10000038).
    builder["precision"] = 1;
    // This counts places after the point; the default counts significant digits and would leave
    // 27.1 with a single one.
    builder["precisionType"] = "decimal";
    return Json::writeString(builder, value);
}

// The inside of a JSON array, to be joined with the next slice's.
std::string inside(const Json::Value& array) {
    // The two brackets are cut off: [1,2] becomes 1,2 and an empty array becomes an empty text.
    const std::string text = compact(array);
    return text.substr(1, text.size() - 2);
}

// The members plotted: the series of the report's panels of lines.
const std::vector<const PlotSeries*>& plotted() {
    static const std::vector<const PlotSeries*> series = [] {
        std::vector<const PlotSeries*> list;
        // The panel found is used unchecked, so each series must name a panel that exists.
        for (const PlotSeries& s : kPlotSeries)
            if (find_plot_panel(s.panel)->kind == PanelKind::lines) list.push_back(&s);
        return list;
    }();
    return series;
}

// The panels of lines as the page draws them, and each member's name as JSON.
struct Texts {
    std::string panels;
    std::vector<std::string> keys;
};
const Texts& texts() {
    static const Texts made = [] {
        Json::Value list(Json::arrayValue);
        for (const PlotPanel& panel : kPlotPanels) {
            if (panel.kind != PanelKind::lines) continue;
            Json::Value entry(Json::objectValue);
            entry["id"] = panel.id;
            entry["title"] = panel.title;
            Json::Value& series = entry["series"] = Json::Value(Json::arrayValue);
            for (const PlotSeries* s : plotted()) {
                if (std::string_view(s->panel) != panel.id) continue;
                Json::Value one(Json::objectValue);
                one["key"] = s->key;
                one["axis"] = s->axis == PlotAxis::left ? "left" : "right";
                one["color"] = s->color;
                one["dashed"] = s->dashed;
                one["unit"] = std::string(series_unit(*s));
                series.append(one);
            }
            list.append(entry);
        }
        Texts t{compact(list), {}};
        // compact quotes and escapes the key, so json can write it out as it stands.
        for (const PlotSeries* s : plotted()) t.keys.push_back(compact(Json::Value(s->key)));
        return t;
    }();
    return made;
}

LiveTrend::SliceText text_of(const Decimator::Points& points) {
    LiveTrend::SliceText text;
    text.moments = points.x.size();
    if (!points.x.empty()) text.last_ms = points.x.back();
    Json::Value times(Json::arrayValue);
    for (const std::int64_t x : points.x) times.append(static_cast<Json::Int64>(x));
    text.times = inside(times);
    for (const auto& column : points.columns) {
        Json::Value values(Json::arrayValue);
        bool seen = false;
        for (const std::optional<double>& v : column) {
            // An absent value becomes null and keeps its place, so that value n of a column still
            // belongs to moment n.
            values.append(v ? Json::Value(*v) : Json::Value());
            seen = seen || v.has_value();
        }
        text.columns.push_back(inside(values));
        text.seen.push_back(seen);
    }
    return text;
}

}  // namespace

// frozen_ starts from closed_, so closed_ must stay declared before it. Before the first round
// frozen() thus gives an empty trend, not a null pointer.
LiveTrend::LiveTrend()
    : values_(plotted().size()),
      closed_(std::make_shared<const Slices>()),
      frozen_(std::make_shared<const Frozen>(Frozen{closed_, {}})) {}

void LiveTrend::add(std::int64_t at_ms, const Json::Value& snapshot) {
    for (std::size_t c = 0; c < values_.size(); ++c) {
        const Json::Value& value = snapshot[plotted()[c]->key];
        // A member that is missing or not a number clears the value of the round before, which
        // would otherwise be plotted again.
        values_[c] = value.isNumeric() ? std::optional<double>(value.asDouble()) : std::nullopt;
    }
    // A slice is 10000 ms long, so a round at 125000 falls into slice 12.
    const std::int64_t index = at_ms / kSliceMs;
    // Slices leave whole once their last moment is out of the window, so
    // that the trend always spans the full window.
    const std::int64_t from = at_ms - kWindowMs;
    // A round whose time falls in an earlier slice, after the clock was set back, still goes into
    // the open one.
    const bool closes = open_ && index > open_->index;
    if (closes || (!closed_->empty() && closed_->front()->last_ms < from)) {
        // A new list is built because a Frozen handed out earlier may still share the old one.
        // With nothing to close or drop, the old list is shared on.
        auto kept = std::make_shared<Slices>();
        for (const auto& slice : *closed_)
            if (slice->last_ms >= from) kept->push_back(slice);
        if (closes) {
            auto text = std::make_shared<const SliceText>(text_of(open_->points.finish(kNoGap)));
            // After a long pause the slice just closed can already be out of the window.
            if (text->last_ms >= from) kept->push_back(std::move(text));
            open_.reset();
        }
        closed_ = std::move(kept);
    }
    if (!open_) {
        const std::vector<Reduce> extremes(values_.size(), Reduce::min_max);
        open_.emplace(Open{index, Decimator(extremes, kSliceBuckets)});
    }
    open_->points.add(at_ms, values_.data());
    // Replaced, not changed: whoever holds the Frozen of an earlier round goes on reading that
    // one.
    frozen_ = std::make_shared<const Frozen>(Frozen{closed_, open_->points.finish(kNoGap)});
}

std::size_t LiveTrend::moments(const Frozen& trend) {
    std::size_t n = trend.open.x.size();
    for (const auto& slice : *trend.closed) n += slice->moments;
    return n;
}

std::string LiveTrend::json(const Frozen& trend) {
    std::vector<const SliceText*> slices;
    for (const auto& slice : *trend.closed) slices.push_back(slice.get());
    const SliceText open = text_of(trend.open);
    // An empty open part is left out: its empty text would put a stray comma into the arrays, and
    // in the trend the constructor makes it has no columns for seen[c] to read.
    if (open.moments > 0) slices.push_back(&open);

    const Texts& t = texts();
    std::string out = "{\"panels\":" + t.panels + ",\"series\":{";
    bool first_column = true;
    for (std::size_t c = 0; c < t.keys.size(); ++c) {
        bool seen = false;
        // One slice with a value is enough to keep the column; the nulls of the other slices hold
        // their moments' places in it.
        for (const SliceText* slice : slices) seen = seen || slice->seen[c];
        if (!seen) continue;
        if (!first_column) out += ',';
        first_column = false;
        out += t.keys[c] + ":[";
        for (std::size_t s = 0; s < slices.size(); ++s) {
            // Slices holding 1,2 and 3,4 join as 1,2,3,4. The times below are joined in the same
            // order, which keeps values and moments in step.
            if (s) out += ',';
            out += slices[s]->columns[c];
        }
        out += ']';
    }
    out += "},\"times\":[";
    for (std::size_t s = 0; s < slices.size(); ++s) {
        if (s) out += ',';
        out += slices[s]->times;
    }
    out += "]}";
    return out;
}
