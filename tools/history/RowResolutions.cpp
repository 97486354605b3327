#include "tools/history/RowResolutions.h"

#include <vector>

namespace {

constexpr Resolution kCoarsestFirst[] = {Resolution::hour, Resolution::minute, Resolution::raw};

const char* rows_name(Resolution resolution) {
    switch (resolution) {
        case Resolution::raw:
            return "records as saved";
        case Resolution::minute:
            return "one-minute windows";
        case Resolution::hour:
            return "one-hour windows";
    }
    return "";
}

}  // namespace

std::string RowResolutions::list() const {
    std::string text;
    for (const Resolution r : kCoarsestFirst) {
        if (counts[static_cast<std::size_t>(r)] == 0) continue;
        if (!text.empty()) text += ", ";
        text += resolution_name(r);
    }
    return text.empty() ? resolution_name(Resolution::raw) : text;
}

std::string RowResolutions::sentence() const {
    std::vector<std::string> parts;
    for (const Resolution r : kCoarsestFirst) {
        const std::int64_t n = counts[static_cast<std::size_t>(r)];
        if (n > 0) parts.push_back(std::to_string(n) + " " + rows_name(r));
    }
    if (parts.empty()) return "no rows";
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    if (!all_raw()) text += "; a window is shown as its last record";
    return text;
}

StoreResult count_resolutions(const HistoryStore& store, const TimeRange& range,
                              RowResolutions& resolutions) {
    return store.count_resolutions(range, resolutions.counts);
}
