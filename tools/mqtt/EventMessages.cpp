#include "tools/mqtt/EventMessages.h"

#include <json/value.h>

#include "tools/history/EventJson.h"
#include "tools/mqtt/JsonText.h"

std::string event_payload(const HistoryEvent& event) {
    Json::Value payload = event_json(event, Zone::local);
    payload["at_ms"] = static_cast<Json::Int64>(event.at_ms);
    return json_text(payload);
}

std::string controller_event_payload(const HistoryEvent& event) {
    Json::Value payload = event_json(event, Zone::local);
    payload["at_ms"] = static_cast<Json::Int64>(event.at_ms);
    if (!store_event(event.kind)) payload["slave"] = event.slave;
    return json_text(payload);
}

std::string numbered(std::int64_t seq, const std::string& event_object) {
    // The object is one of ours, so it opens with a brace.
    std::string out = "{\"seq\":" + std::to_string(seq);
    if (event_object.size() > 2) out += ',';
    out.append(event_object, 1, std::string::npos);
    return out;
}

std::string loss_notice(std::int64_t seq, std::int64_t at_ms, std::int64_t lost) {
    Json::Value payload(Json::objectValue);
    payload["time"] = iso8601(at_ms, Zone::local);
    payload["at_ms"] = static_cast<Json::Int64>(at_ms);
    payload["kind"] = "messages_dropped";
    payload["lost"] = static_cast<Json::Int64>(lost);
    return numbered(seq, json_text(payload));
}
