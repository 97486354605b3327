#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "tools/host/views/RoundFacts.h"

// One cell of a table: a member's name and its value as text.
struct TableCell {
    std::string mark;  // "!" for a set fault or warning; "refused" for a value the driver refused
    std::string name;
    std::string value;
};

// The driver's snapshot (code 801), parsed (a JSON object), as a table for
// people: one cell per member in the record's order, faults and warnings
// that are set marked with "!" (status flags are not: on load is no alarm).
std::string snapshot_table(const Json::Value& snapshot);

// The cells of the snapshot table.
std::vector<TableCell> snapshot_cells(const Json::Value& snapshot);
// The same of a snapshot text read from outside (a client of the console);
// false, with `error`, when the text is not a snapshot.
bool snapshot_cells(const std::string& snapshot_text, std::vector<TableCell>& cells,
                    std::string& error);

// The values the driver answered Get_Value for as cells, a refusal's text as its value.
std::vector<TableCell> query_cells(const std::vector<QueryValue>& values);

// The values the driver answered Get_Value for, or its refusal of each.
std::string query_table(const std::vector<QueryValue>& values);

// Columns a UTF-8 text takes on a terminal (two for each CJK character).
std::size_t display_width(const std::string& text);
