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
}

FaultKind FaultPlan::fault_for(std::uint64_t request) {
    FaultKind drawn = FaultKind::none;
    if (rate_ > 0.0) {
        // Two raw draws for every request, taken whether or not the request is
        // listed, so the lists never shift the random sequence. The raw output
        // of mt19937 is fixed by the standard; its distributions are not.
        const double u = static_cast<double>(prng_()) / 4294967296.0;
        const auto pick = static_cast<std::uint32_t>(prng_() % drawn_count());
        if (burst_left_ > 0) {
            drawn = FaultKind::drop;
            --burst_left_;
        } else if (u < rate_) {
            drawn = drawn_kind(pick);
            if (drawn == FaultKind::drop) burst_left_ = burst_ - 1;
        }
    }
    const auto it = listed_.find(request);
    return it != listed_.end() ? it->second : drawn;
}

}  // namespace sim
