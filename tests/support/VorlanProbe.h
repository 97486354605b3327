#pragma once

#include "vorlan/Vorlan.h"

// The driver with its state open to tests.
struct VorlanProbe : Vorlan {
    using Vorlan::alarm_ids_;
    using Vorlan::b_mode_;
    using Vorlan::clock_;
    using Vorlan::cmd_expect_;
    using Vorlan::cmd_result_;
    using Vorlan::data_;
    using Vorlan::json_;
    using Vorlan::json_mutex_;
    using Vorlan::json_time_;
    using Vorlan::RebuildJson;
    using Vorlan::signal_names_;
};
