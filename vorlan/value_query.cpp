#include <chrono>
#include <stdexcept>

#include "vorlan/Vorlan.h"
#include "vorlan/query_names.h"
#include "vorlan/record_fields.h"

namespace {
constexpr long kMaxAgeSeconds = 60;
}

float Vorlan::Get_Value(unsigned, const std::string& name) const {
    struct Reading {
        bool ready;
        boost::posix_time::ptime local_time;
        DeviceClock::monotonic_point monotonic_time;
        const QueryName* query;
        std::uint16_t raw;
    };
    const Reading reading = published_.read([&name](const auto& round) {
        Reading r{round.ready, round.local_time, round.monotonic_time, nullptr, 0};
        for (const QueryName& query : kQueryNames) {
            if (name == query.name) {
                r.query = &query;
                r.raw = record_word(round.record, query.offset);
                break;
            }
        }
        return r;
    });

    if (!reading.ready) throw std::out_of_range("数据未就绪");

    // The local-time age lets a clock set back since the round pass; the
    // monotonic age catches a controller that stopped answering all the same.
    // Both count whole seconds: 60.9 s is an age of 60, which still passes.
    const auto age = (clock_.local_now() - reading.local_time).total_seconds();
    const auto monotonic_age = std::chrono::duration_cast<std::chrono::seconds>(
        clock_.monotonic_now() - reading.monotonic_time);
    if (age > kMaxAgeSeconds || monotonic_age.count() > kMaxAgeSeconds)
        throw std::out_of_range("数据已超时");

    if (reading.query == nullptr) throw std::out_of_range("不支持变量");
    return reading.query->tenths ? tenths(reading.raw) : static_cast<float>(reading.raw);
}
