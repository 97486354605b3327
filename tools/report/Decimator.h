#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// How the values of one column that fall into one bucket become its points.
enum class Reduce {
    min_max,     // the lowest and the highest, in the order they came: a dip stays visible
    any,         // the highest: a flag set for one moment marks its bucket
    first_last,  // the first and the last: a state as it entered and left the bucket
    sum,         // the total: counts
};

// Columns of values over time, cut down to a bounded number of points. Times
// fall into buckets of equal width that start at the first time; whenever
// there are more than `max_buckets` buckets, the width doubles and pairs of
// buckets merge, so one pass over any range needs no idea of its length and
// keeps at most `max_buckets`. A bucket of one moment is one point at that
// moment; a bucket of more is two points, at its first and its last moment.
// A column may have no value at a moment; a bucket with none is null.
class Decimator {
public:
    Decimator(std::vector<Reduce> columns, std::size_t max_buckets);

    // The values of every column at `at_ms`, one per column. Times come in
    // order; one before the last is taken as the last.
    void add(std::int64_t at_ms, const std::optional<double>* values);

    struct Points {
        std::vector<std::int64_t> x;
        std::vector<std::vector<std::optional<double>>> columns;
        std::int64_t bucket_ms = 0;  // 0: every moment is a point of its own
        std::size_t moments = 0;
    };
    // The points. Where the time between two moments is longer than
    // `min_gap_ms`, three typical intervals and two buckets, every column has
    // a null just after the earlier moment, so lines break over the gap.
    Points finish(std::int64_t min_gap_ms) const;

    std::size_t columns() const { return reduce_.size(); }

private:
    struct Cell {
        double a = 0, b = 0;  // min and max, max, first and last, or sum
        std::int64_t a_at = 0, b_at = 0;
        bool has = false;
    };
    struct Bucket {
        std::int64_t index;
        std::int64_t first_ms, last_ms;
        std::size_t count;
    };

    void merge(Cell& into, const Cell& later, Reduce reduce) const;
    void coarsen();
    void count_interval(std::int64_t ms);
    std::int64_t typical_interval() const;

    std::vector<Reduce> reduce_;
    std::size_t max_buckets_;
    std::int64_t origin_ms_ = 0;
    std::int64_t width_ms_ = 1;
    std::size_t moments_ = 0;
    std::vector<Bucket> buckets_;
    std::vector<Cell> cells_;  // columns() per bucket
    // Intervals between moments in bins of an eighth of an octave, for the
    // typical interval that tells a gap from the ordinary pace.
    std::array<std::uint64_t, 64 * 8> intervals_{};
};
