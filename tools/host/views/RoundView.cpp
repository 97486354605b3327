/*
 * Joins a heading, the snapshot's table or its parse failure in parentheses, and the table of
 * Get_Value answers into one text that ends with a blank line.
 */
#include "tools/host/views/RoundView.h"

#include "tools/host/views/SnapshotTable.h"

std::string round_view(const RoundFacts& round) {
    const int slave = round.report.slave;
    const std::string whose = slave != 0 ? "slave " + std::to_string(slave) + ", " : "";
    std::string text = "== " + whose + "round " + std::to_string(round.report.number) + " ==\n";
    text += round.document().isObject() ? snapshot_table(round.document())
                                        : "(" + round.unreadable() + ")\n";
    return text + "-- Get_Value --\n" + query_table(round.values) + "\n";
}
