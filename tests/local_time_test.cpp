#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "device/LocalTimeCache.h"

namespace {

using boost::posix_time::ptime;

// The process's time zone for one test, as POSIX rules, so that no zone
// files are needed; the zone before is put back afterwards.
class ScopedZone {
public:
    explicit ScopedZone(const char* rule) {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", rule, 1);
        tzset();
    }
    ~ScopedZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

ptime reference(std::time_t t) {
    std::tm fields{};
    localtime_r(&t, &fields);
    return boost::posix_time::ptime_from_tm(fields);
}

struct ZoneCase {
    const char* name;
    const char* rule;
    std::time_t around;  // a moment of interest, seconds since the epoch
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

// Each zone's offset changes at `around`, where there is a change.
const ZoneCase kZoneCases[] = {
    {"utc", "UTC0", 1704067200},                                           // 2024-01-01 00:00 UTC
    {"fixed_east", "CST-8", 1704067200},                                   // as Asia/Shanghai
    {"spring_forward", "CET-1CEST,M3.5.0,M10.5.0/3", 1711846800},          // 2024-03-31 01:00 UTC
    {"fall_back", "CET-1CEST,M3.5.0,M10.5.0/3", 1729990800},               // 2024-10-27 01:00 UTC
    {"half_hour_change", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", 1728142200},  // 2024-10-05 15:30 UTC
    {"west_of_greenwich", "EST5EDT,M3.2.0,M11.1.0", 1710054000},           // 2024-03-10 07:00 UTC
};

class LocalTimeTest : public ::testing::TestWithParam<ZoneCase> {
protected:
    // The first second in `times` where the cache and localtime_r disagree.
    static std::string first_difference(LocalTimeCache& cache,
                                        const std::vector<std::time_t>& times) {
        for (std::time_t t : times) {
            const ptime cached = cache.at(t);
            const ptime wanted = reference(t);
            if (cached != wanted)
                return "at " + std::to_string(t) + ": " +
                       boost::posix_time::to_simple_string(cached) + ", localtime_r gives " +
                       boost::posix_time::to_simple_string(wanted);
        }
        return "";
    }
};

TEST_P(LocalTimeTest, EqualsTheCLibraryEverySecondAroundAChange) {
    const ZoneCase& c = GetParam();
    const ScopedZone zone(c.rule);
    std::vector<std::time_t> forward, backward;
    for (std::time_t t = c.around - 5400; t <= c.around + 5400; ++t) forward.push_back(t);
    backward.assign(forward.rbegin(), forward.rend());  // a clock going back

    LocalTimeCache cache;
    EXPECT_EQ(first_difference(cache, forward), "");
    LocalTimeCache from_the_end;
    EXPECT_EQ(first_difference(from_the_end, backward), "");
}

TEST_P(LocalTimeTest, EqualsTheCLibraryOverAYearOfJumps) {
    const ZoneCase& c = GetParam();
    const ScopedZone zone(c.rule);
    // Strides that are no divisor of an hour, some longer than one span,
    // and a clock set back now and then.
    std::vector<std::time_t> times;
    for (std::time_t t = c.around - 183 * 86400; t < c.around + 183 * 86400; t += 1019) {
        times.push_back(t);
        if (times.size() % 97 == 0) times.push_back(t - 7200);
        if (times.size() % 89 == 0) times.push_back(t + 5 * 3600 + 1);
    }
    LocalTimeCache cache;
    EXPECT_EQ(first_difference(cache, times), "");
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeTest, ::testing::ValuesIn(kZoneCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
