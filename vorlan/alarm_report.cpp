#include "vorlan/Vorlan.h"
#include "vorlan/alarm_rows.h"
#include "vorlan/record_fields.h"

void Vorlan::RunCheckThreshold() {
    const float battery = tenths(data_.battery_voltage);
    CheckThreshold("battery_value", signal_name::battery_voltage, battery, 1);

    if (b_mode_ == 1 || b_mode_ == 2 || b_mode_ == 3) return;

    for (const AlarmRow& row : kAlarmRows) {
        const bool state = record_byte(data_, row.offset) != 0;
        // The host may read alarm_seq_ during the call: it already holds the next number.
        const unsigned short seq = alarm_seq_;
        alarm_seq_ = static_cast<std::uint16_t>(seq + 1);
        CheckThresholdBool(2, row.code, row.code, row.signal, row.signal, state, seq);
    }
}
