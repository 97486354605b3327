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
    if (event.to || !event.to_text.empty()) line["to_text"] = event.to_text;
    if (event.length_ms) line["length_ms"] = static_cast<Json::Int64>(*event.length_ms);
    if (event.run_counted_s)
        line["running_time_counted_s"] = static_cast<Json::Int64>(*event.run_counted_s);
    if (event.energy_counted)
        line["energy_counted"] = static_cast<Json::Int64>(*event.energy_counted);
    if (event.after_line_return) line["after_line_return"] = true;
    return line;
}
