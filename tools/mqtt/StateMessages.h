#pragma once

#include <optional>
#include <vector>

#include "tools/history/DutyStatus.h"
#include "tools/mqtt/TopicLayout.h"
#include "vorlan/Vorlan_Data_t.h"

// The retained state topics of a record, always all of them and in one
// order, as the field facts announce them (FieldFacts.h): the measured values
// and counters (the eight Get_Value serves under its names, with its
// scaling), the snapshot's alarm flags, the other flags with their kind, then
// the enumerated states with their snapshot texts.
std::vector<TopicMessage> record_state(const TopicLayout& layout, const Vorlan_Data_t& record);

// The line's topic: "ok", or "lost" once no round has completed for the
// line timeout, and the share of requests answered over the last rounds, in
// percent (null before any figures).
TopicMessage line_state(const TopicLayout& layout, bool lost, std::optional<int> quality);

// The duties' topic: the service countdown and the exercise schedule, as
// the console's page has them (duty_json), times in the local zone.
TopicMessage duty_state(const TopicLayout& layout, const DutyStatus& duty);
