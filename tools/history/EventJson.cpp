#include "tools/history/EventJson.h"

Json::Value event_json(const HistoryEvent& event, Zone zone) {
    Json::Value line(Json::objectValue);
    line["time"] = iso8601(event.at_ms, zone);
    if (event.confirmed_ms) line["confirmed_time"] = iso8601(*event.confirmed_ms, zone);
    line["kind"] = event_kind_name(event.kind);
    if (!event.signal.empty()) line["signal"] = event.signal;
    if (event.from) line["from"] = *event.from;
    if (event.to) line["to"] = *event.to;
    if (event.from) line["from_text"] = event.from_text;
    if (event.to) line["to_text"] = event.to_text;
    if (event.length_ms) line["length_ms"] = static_cast<Json::Int64>(*event.length_ms);
    if (event.run_counted_s)
        line["running_time_counted_s"] = static_cast<Json::Int64>(*event.run_counted_s);
    if (event.energy_counted)
        line["energy_counted"] = static_cast<Json::Int64>(*event.energy_counted);
    if (event.after_line_return) line["after_line_return"] = true;
    if (event.load_mean_kw) line["load_mean_kw"] = *event.load_mean_kw;
    if (event.load_peak_kw) line["load_peak_kw"] = *event.load_peak_kw;
    if (event.reached_normal) line["reached_normal"] = *event.reached_normal;
    if (event.service_left_s)
        line["service_left_s"] = static_cast<Json::Int64>(*event.service_left_s);
    if (event.service_days_left)
        line["service_days_left"] = static_cast<Json::Int64>(*event.service_days_left);
    if (event.counter_s) line["counter_s"] = static_cast<Json::Int64>(*event.counter_s);
    if (!event.note.empty()) line["note"] = event.note;
    if (event.write) {
        const WriteRecord& w = *event.write;
        line["source"] = w.source;
        line["register"] = w.address;
        Json::Value& values = line["values"] = Json::Value(Json::arrayValue);
        for (const std::uint16_t value : w.values) values.append(value);
        line["outcome"] = w.outcome;
        if (!w.detail.empty()) line["detail"] = w.detail;
    }
    return line;
}
