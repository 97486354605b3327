#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "vorlan/record_fields.h"
#include "vorlan/signal_names.h"
#include "vorlan/table_checks.h"

// The names Get_Value answers for, tried in this order. Every field is an
// unsigned word of the record.
struct QueryName {
    std::string_view name;  // its length is known, so most names differ at once
    std::size_t offset;
    bool tenths;
};

inline constexpr QueryName kQueryNames[] = {
    {signal_name::gen_ua, VORLAN_FIELD(gen_ua), false},
    {signal_name::gen_ub, VORLAN_FIELD(gen_ub), false},
    {signal_name::gen_uc, VORLAN_FIELD(gen_uc), false},
    {signal_name::gen_uab, VORLAN_FIELD(gen_uab), false},
    {signal_name::gen_ubc, VORLAN_FIELD(gen_ubc), false},
    {signal_name::gen_uca, VORLAN_FIELD(gen_uca), false},
    {signal_name::gen_freq_query, VORLAN_FIELD(gen_freq), true},
    {signal_name::battery_voltage, VORLAN_FIELD(battery_voltage), true},
};

static_assert(std::size(kQueryNames) == 8);
static_assert(unique_by(kQueryNames, [](const QueryName& query) { return query.name; }),
              "a name answers for one field");
