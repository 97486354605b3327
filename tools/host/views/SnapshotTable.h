#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "host/SPModbus.h"

// One cell of a table: a member's name and its value as text.
struct TableCell {
    std::string mark;  // "!" for a set fault or warning; "refused" for a value the driver refused
    std::string name;
    std::string value;
};

// The driver's snapshot text (code 801) as a table for people: one cell per
// member in the record's order, faults and warnings that are set marked with
// "!" (status flags are not: on load is no alarm).
// Returns an empty text and sets `error` when the text is not a snapshot.
std::string snapshot_table(const std::string& snapshot_text, std::string& error);

// The cells of the snapshot table; false, with `error`, as snapshot_table.
bool snapshot_cells(const std::string& snapshot_text, std::vector<TableCell>& cells,
                    std::string& error);
// The same of a snapshot already parsed, a JSON object.
std::vector<TableCell> snapshot_cells(const Json::Value& snapshot);

// The eight values the driver answers Get_Value for as cells, a refusal's text as its value.
std::vector<TableCell> query_cells(const SPModbus& device);

// The eight values the driver answers Get_Value for, or its refusal of each.
std::string query_table(const SPModbus& device);

// Columns a UTF-8 text takes on a terminal (two for each CJK character).
std::size_t display_width(const std::string& text);
