#include "tools/sim/FaultPlan.h"

#include <charconv>
#include <iterator>

namespace sim {
namespace {

constexpr int drawn_count() {
    int n = 0;
    for (const FaultRow& row : kFaultRows) n += row.drawn;
    return n;
}

FaultKind drawn_kind(std::uint32_t index) {
    for (const FaultRow& row : kFaultRows) {
        if (!row.drawn) continue;
        if (index == 0) return row.kind;
        --index;
    }
    return FaultKind::none;
}

}  // namespace

const char* fault_name(FaultKind kind) {
    for (const FaultRow& row : kFaultRows)
        if (row.kind == kind) return row.option;
    return "none";
}

bool leaves_unanswered(FaultKind kind) {
    switch (kind) {
        case FaultKind::drop:
        case FaultKind::bad_crc:
        case FaultKind::wrong_slave:
        case FaultKind::wrong_function:
        case FaultKind::truncated:
        case FaultKind::hang_up:
            return true;
        case FaultKind::none:
        case FaultKind::exception:  // the controller's own answer
        case FaultKind::slow:
        case FaultKind::wrong_echo:
        case FaultKind::duplicate:
        case FaultKind::late:
        case FaultKind::trailing_garbage:
        case FaultKind::sentinel:
            return false;
    }
    return false;
}

bool FaultPlan::add(FaultKind kind, std::string_view list, std::string& error) {
    if (list.empty()) {
        error = std::string("empty list for --") + fault_name(kind);
        return false;
    }
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        std::uint64_t request = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), request);
        if (ec != std::errc() || end != item.data() + item.size() || request == 0) {
            error = "bad request number '" + std::string(item) + "' for --" + fault_name(kind);
            return false;
        }
        const auto [it, inserted] = listed_.emplace(request, kind);
        if (!inserted) {
            error = "request " + std::to_string(request) + " given to --" + fault_name(kind) +
                    " has a fault already (--" + fault_name(it->second) + ")";
            return false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        if (list.empty()) {
            error = std::string("trailing comma in --") + fault_name(kind);
            return false;
        }
    }
    return true;
}

bool FaultPlan::merge(const FaultPlan& other, std::string& error) {
    for (const auto& [request, kind] : other.listed_) {
        const auto [it, inserted] = listed_.emplace(request, kind);
        if (!inserted) {
            error = "request " + std::to_string(request) + " given to --" + fault_name(kind) +
                    " has a fault already (--" + fault_name(it->second) + ")";
            return false;
        }
    }
    return true;
}

void FaultPlan::set_random(double rate, std::uint32_t seed) {
    rate_ = rate;
    prng_.seed(seed);
    rates_prng_.seed(seed ^ 0xFA17u);
}

bool FaultPlan::set_rate(FaultKind kind, double rate, std::string& error) {
    const FaultRow* row = nullptr;
    for (const FaultRow& r : kFaultRows)
        if (r.kind == kind && r.rate_option != nullptr) row = &r;
    if (row == nullptr) {
        error = std::string("--") + fault_name(kind) + " has no rate of its own";
        return false;
    }
    if (!(rate >= 0.0 && rate <= 1.0)) {
        error = std::string("--") + row->rate_option + " must be from 0 to 1";
        return false;
    }
    double total = rate;
    for (const auto& [other, p] : rates_)
        if (other != kind) total += p;
    if (total > 1.0) {
        error = std::string("the fault rates add up to more than 1 with --") + row->rate_option;
        return false;
    }
    if (rate > 0.0)
        rates_[kind] = rate;
    else
        rates_.erase(kind);
    return true;
}

FaultKind FaultPlan::drawn_by_rates() {
    // One raw draw a request, split among the kinds in the table's order.
    double u = static_cast<double>(rates_prng_()) / 4294967296.0;
    for (const FaultRow& row : kFaultRows) {
        const auto it = rates_.find(row.kind);
        if (it == rates_.end()) continue;
        if (u < it->second) return row.kind;
        u -= it->second;
    }
    return FaultKind::none;
}

FaultKind FaultPlan::fault_for(std::uint64_t request, long scenario_seconds) {
    std::optional<FaultKind> shared;
    if (rate_ > 0.0) {
        // Two raw draws for every request, taken whether or not the request is
        // listed, so the lists never shift the random sequence. The raw output
        // of mt19937 is fixed by the standard; its distributions are not.
        const double u = static_cast<double>(prng_()) / 4294967296.0;
        const auto pick = static_cast<std::uint32_t>(prng_() % drawn_count());
        if (u < rate_) shared = drawn_kind(pick);
    }
    const FaultKind own = rates_.empty() ? FaultKind::none : drawn_by_rates();
    FaultKind drawn = FaultKind::none;
    if (burst_left_ > 0) {
        drawn = FaultKind::drop;
        --burst_left_;
    } else {
        drawn = shared.value_or(own);
        if (drawn == FaultKind::drop) burst_left_ = burst_ - 1;
    }
    // While the line is down nothing gets through, whatever a request was given.
    if (down_.covers(scenario_seconds)) return FaultKind::drop;
    const auto it = listed_.find(request);
    return it != listed_.end() ? it->second : drawn;
}

std::optional<LineDown> LineDown::parse(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view item, long& value) {
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        return ec == std::errc() && end == item.data() + item.size() && value > 0;
    };
    LineDown down;
    if (!number(text.substr(0, colon), down.every) || !number(text.substr(colon + 1), down.seconds))
        return std::nullopt;
    if (down.seconds >= down.every) return std::nullopt;
    return down;
}

std::string LineDown::check(const std::string& text) {
    if (parse(text)) return {};
    return "'" + text +
           "' is not EVERY:SECONDS, two whole numbers of seconds above 0 with SECONDS "
           "below EVERY";
}

}  // namespace sim
