#include "tools/host/RoundView.h"

#include "tools/host/SnapshotTable.h"

std::string round_view(int number, const std::string& snapshot_text, const SPModbus& device) {
    std::string error;
    const std::string table = snapshot_table(snapshot_text, error);
    std::string text = "== round " + std::to_string(number) + " ==\n";
    text += table.empty() ? "(" + error + ")\n" : table;
    return text + "-- Get_Value --\n" + query_table(device) + "\n";
}
