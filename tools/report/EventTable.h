#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/history/HistoryEvent.h"

// The events of a range, kept small for a page: each text and kind name once
// in a table, every event as its time and two indexes. A month of the
// simulator's cycle is 370,000 events but a few dozen texts. At most
// `per_bucket` events of each `bucket_ms` of time are kept, fed in time
// order, so the page is bounded however many the range holds; the rest are
// counted.
class EventTable {
public:
    EventTable(std::int64_t bucket_ms, std::size_t per_bucket)
        : bucket_ms_(bucket_ms > 0 ? bucket_ms : 1), per_bucket_(per_bucket) {}

    void add(const HistoryEvent& event);
    std::size_t size() const { return at_ms_.size(); }
    std::size_t left_out() const { return left_out_; }

    // {"count": kept, "left_out": n, "bucket_ms": ..., "per_bucket": ...,
    //  "kinds": [names], "texts": [texts]}
    Json::Value meta() const;
    // "event_at":[the first time, then each one's distance from the one
    // before],"event_kind":[...],"event_text":[...]
    void append_arrays(std::string& out) const;

private:
    static std::uint32_t index_of(const std::string& text, std::vector<std::string>& table,
                                  std::unordered_map<std::string, std::uint32_t>& index);

    std::int64_t bucket_ms_;
    std::size_t per_bucket_;
    std::int64_t bucket_ = 0;  // of the last event kept or counted
    std::size_t in_bucket_ = 0;
    std::size_t left_out_ = 0;
    std::vector<std::int64_t> at_ms_;
    std::vector<std::uint32_t> kind_, text_;
    std::vector<std::string> kinds_, texts_;
    std::unordered_map<std::string, std::uint32_t> kind_index_, text_index_;
};
