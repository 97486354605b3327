/*
 * Builds the record a host would have polled out of a simulator image, so benchmarks need no line:
 * the poll plan steers each coil or register to its place in the record, which is then stamped
 * with the save time in local time.
 */
#include "tools/history/bench/ScenarioRecord.h"

#include <cstring>
#include <ctime>

#include "vorlan/poll_plan.h"

Vorlan_Data_t scenario_record(const sim::Image& image, std::int64_t saved_ms) {
    Vorlan_Data_t record{};
    record.data_id = 1;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    for (const PollStep& step : kPollPlan) {
        for (int i = 0; i < step.count; ++i) {
            const auto address = static_cast<std::size_t>(step.address + i);
            // With offset 40 and width 2, a step's third value lands at byte 44.
            const std::size_t at = step.offset + static_cast<std::size_t>(i) * step.width();
            if (step.kind == AnswerKind::bits) {
                bytes[at] = image.coils[address];
                continue;
            }
            std::memcpy(bytes + at, &image.registers[address], 2);
        }
    }
    const std::time_t seconds = static_cast<std::time_t>(saved_ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    record.update_time = ttime_t{static_cast<std::uint16_t>(local.tm_year + 1900),
                                 static_cast<std::uint8_t>(local.tm_mon + 1),
                                 static_cast<std::uint8_t>(local.tm_mday),
                                 static_cast<std::uint8_t>(local.tm_hour),
                                 static_cast<std::uint8_t>(local.tm_min),
                                 static_cast<std::uint8_t>(local.tm_sec)};
    return record;
}
