#include "tools/host/views/RoundView.h"

#include "tools/host/views/SnapshotTable.h"

std::string round_view(int number, const std::string& snapshot_text, const SPModbus& device,
                       int slave) {
    std::string error;
    const std::string table = snapshot_table(snapshot_text, error);
    const std::string whose = slave != 0 ? "slave " + std::to_string(slave) + ", " : "";
    std::string text = "== " + whose + "round " + std::to_string(number) + " ==\n";
    text += table.empty() ? "(" + error + ")\n" : table;
    return text + "-- Get_Value --\n" + query_table(device) + "\n";
}
