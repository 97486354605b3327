#pragma once

#include <string>

#include "host/SPModbus.h"

// The driver's snapshot text (code 801) as a table for people: one cell per
// member in the record's order, alarm members that are set marked with "!".
// Returns an empty text and sets `error` when the text is not a snapshot.
std::string snapshot_table(const std::string& snapshot_text, std::string& error);

// The eight values the driver answers Get_Value for, or its refusal of each.
std::string query_table(const SPModbus& device);

// Columns a UTF-8 text takes on a terminal (two for each CJK character).
std::size_t display_width(const std::string& text);
