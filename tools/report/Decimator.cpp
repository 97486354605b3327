#include "tools/report/Decimator.h"

#include <algorithm>
#include <utility>

Decimator::Decimator(std::vector<Reduce> columns, std::size_t max_buckets)
    : reduce_(std::move(columns)), max_buckets_(std::max<std::size_t>(max_buckets, 2)) {}

void Decimator::merge(Cell& into, const Cell& later, Reduce reduce) const {
    if (!later.has) return;
    if (!into.has) {
        into = later;
        return;
    }
    switch (reduce) {
        case Reduce::min_max:
            if (later.a < into.a) {
                into.a = later.a;
                into.a_at = later.a_at;
            }
            if (later.b > into.b) {
                into.b = later.b;
                into.b_at = later.b_at;
            }
            break;
        case Reduce::any:
            into.a = std::max(into.a, later.a);
            break;
        case Reduce::first_last:
            into.b = later.b;
            break;
        case Reduce::sum:
            into.a += later.a;
            break;
    }
}

void Decimator::add(std::int64_t at_ms, const std::optional<double>* values) {
    if (moments_ == 0) origin_ms_ = at_ms;
    if (!buckets_.empty()) {
        at_ms = std::max(at_ms, buckets_.back().last_ms);
        count_interval(at_ms - buckets_.back().last_ms);
    }
    ++moments_;
    const std::int64_t index = (at_ms - origin_ms_) / width_ms_;
    const std::size_t n = reduce_.size();
    const bool same_bucket = !buckets_.empty() && buckets_.back().index == index;
    if (!same_bucket) {
        buckets_.push_back({index, at_ms, at_ms, 0});
        cells_.resize(cells_.size() + n);
    }
    Bucket& bucket = buckets_.back();
    bucket.last_ms = at_ms;
    ++bucket.count;
    Cell* cells = cells_.data() + (buckets_.size() - 1) * n;
    for (std::size_t c = 0; c < n; ++c) {
        if (!values[c]) continue;
        merge(cells[c], Cell{*values[c], *values[c], at_ms, at_ms, true}, reduce_[c]);
    }
    if (buckets_.size() > max_buckets_) coarsen();
}

void Decimator::coarsen() {
    const std::size_t n = reduce_.size();
    while (buckets_.size() > max_buckets_) {
        width_ms_ *= 2;
        std::size_t kept = 0;
        for (std::size_t r = 0; r < buckets_.size(); ++r) {
            const std::int64_t index = buckets_[r].index / 2;
            if (kept > 0 && buckets_[kept - 1].index == index) {
                Bucket& into = buckets_[kept - 1];
                into.last_ms = buckets_[r].last_ms;
                into.count += buckets_[r].count;
                for (std::size_t c = 0; c < n; ++c)
                    merge(cells_[(kept - 1) * n + c], cells_[r * n + c], reduce_[c]);
                continue;
            }
            buckets_[kept] = buckets_[r];
            buckets_[kept].index = index;
            if (kept != r)
                std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(r * n), n,
                            cells_.begin() + static_cast<std::ptrdiff_t>(kept * n));
            ++kept;
        }
        buckets_.resize(kept);
        cells_.resize(kept * n);
    }
}

void Decimator::count_interval(std::int64_t ms) {
    std::size_t bin = 0;
    if (ms > 0) {
        const auto value = static_cast<std::uint64_t>(ms);
        const int msb = 63 - __builtin_clzll(value);
        const std::uint64_t eighth = msb >= 3 ? value >> (msb - 3) : value << (3 - msb);
        bin = static_cast<std::size_t>(msb) * 8 + static_cast<std::size_t>(eighth & 7);
    }
    ++intervals_[std::min(bin, intervals_.size() - 1)];
}

std::int64_t Decimator::typical_interval() const {
    std::uint64_t total = 0;
    for (const std::uint64_t count : intervals_) total += count;
    if (total == 0) return 0;
    std::uint64_t seen = 0;
    for (std::size_t bin = 0; bin < intervals_.size(); ++bin) {
        seen += intervals_[bin];
        if (2 * seen < total) continue;
        // The lower edge of the bin: within an eighth of an octave of the median.
        const int msb = static_cast<int>(bin / 8);
        const std::uint64_t mantissa = 8 + bin % 8;
        return static_cast<std::int64_t>(msb >= 3 ? mantissa << (msb - 3) : mantissa >> (3 - msb));
    }
    return 0;
}

Decimator::Points Decimator::finish(std::int64_t min_gap_ms) const {
    Points points;
    points.moments = moments_;
    const std::size_t n = reduce_.size();
    const bool merged = std::any_of(buckets_.begin(), buckets_.end(),
                                    [](const Bucket& bucket) { return bucket.count > 1; });
    points.bucket_ms = merged ? width_ms_ : 0;
    const std::int64_t gap_ms =
        std::max({min_gap_ms, 3 * typical_interval(), 2 * points.bucket_ms});

    points.columns.assign(n, {});
    const std::size_t most = 2 * buckets_.size() + buckets_.size() / 2;
    points.x.reserve(most);
    for (auto& column : points.columns) column.reserve(most);

    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        const Bucket& bucket = buckets_[i];
        if (i > 0 && bucket.first_ms - buckets_[i - 1].last_ms > gap_ms) {
            points.x.push_back(buckets_[i - 1].last_ms + 1);
            for (auto& column : points.columns) column.emplace_back();
        }
        const Cell* cells = cells_.data() + i * n;
        if (bucket.count == 1) {
            points.x.push_back(bucket.first_ms);
            for (std::size_t c = 0; c < n; ++c)
                points.columns[c].push_back(cells[c].has ? std::optional<double>(cells[c].a)
                                                         : std::nullopt);
            continue;
        }
        points.x.push_back(bucket.first_ms);
        points.x.push_back(bucket.last_ms);
        for (std::size_t c = 0; c < n; ++c) {
            const Cell& cell = cells[c];
            auto& column = points.columns[c];
            if (!cell.has) {
                column.emplace_back();
                column.emplace_back();
                continue;
            }
            double first = cell.a, last = cell.a;
            switch (reduce_[c]) {
                case Reduce::min_max:
                    first = cell.a_at <= cell.b_at ? cell.a : cell.b;
                    last = cell.a_at <= cell.b_at ? cell.b : cell.a;
                    break;
                case Reduce::first_last:
                    last = cell.b;
                    break;
                case Reduce::any:
                case Reduce::sum:
                    break;
            }
            column.push_back(first);
            column.push_back(last);
        }
    }
    return points;
}
