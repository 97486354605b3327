#include "tools/report/EventTable.h"

#include "tools/web/PageJson.h"

namespace {

// What happened, without the time in front: the page shows the time in a
// column of its own.
std::string what_happened(const HistoryEvent& event) {
    const std::string line = event_line(event, Zone::utc);
    const std::string time = iso8601(event.at_ms, Zone::utc) + ' ';
    return line.compare(0, time.size(), time) == 0 ? line.substr(time.size()) : line;
}

void append_array(std::string& out, const char* key, const std::vector<std::uint32_t>& values) {
    out += '"';
    out += key;
    out += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, static_cast<std::int64_t>(values[i]));
    }
    out += ']';
}

}  // namespace

std::uint32_t EventTable::index_of(const std::string& text, std::vector<std::string>& table,
                                   std::unordered_map<std::string, std::uint32_t>& index) {
    const auto [it, added] = index.emplace(text, static_cast<std::uint32_t>(table.size()));
    if (added) table.push_back(text);
    return it->second;
}

void EventTable::add(const HistoryEvent& event) {
    const std::int64_t bucket = event.at_ms / bucket_ms_ - (event.at_ms % bucket_ms_ < 0 ? 1 : 0);
    if (at_ms_.empty() && left_out_ == 0) bucket_ = bucket;
    if (bucket != bucket_) bucket_ = bucket, in_bucket_ = 0;
    if (in_bucket_ == per_bucket_) {
        ++left_out_;
        return;
    }
    ++in_bucket_;
    at_ms_.push_back(event.at_ms);
    kind_.push_back(index_of(event_kind_name(event.kind), kinds_, kind_index_));
    text_.push_back(index_of(what_happened(event), texts_, text_index_));
}

Json::Value EventTable::meta() const {
    Json::Value meta(Json::objectValue);
    meta["count"] = static_cast<Json::UInt64>(at_ms_.size());
    meta["left_out"] = static_cast<Json::UInt64>(left_out_);
    meta["bucket_ms"] = static_cast<Json::Int64>(bucket_ms_);
    meta["bucket_text"] = duration_text(bucket_ms_);
    meta["per_bucket"] = static_cast<Json::UInt64>(per_bucket_);
    Json::Value& kinds = meta["kinds"] = Json::Value(Json::arrayValue);
    for (const std::string& kind : kinds_) kinds.append(kind);
    Json::Value& texts = meta["texts"] = Json::Value(Json::arrayValue);
    for (const std::string& text : texts_) texts.append(text);
    return meta;
}

void EventTable::append_arrays(std::string& out) const {
    out += "\"event_at\":[";
    for (std::size_t i = 0; i < at_ms_.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, i ? at_ms_[i] - at_ms_[i - 1] : at_ms_[i]);
    }
    out += "],";
    append_array(out, "event_kind", kind_);
    out += ',';
    append_array(out, "event_text", text_);
}
