/*
 * Turns a comma-separated list of slave addresses into numbers and back. One reader both checks
 * the text and collects the addresses. The problem report keeps only its message and the parser
 * only its numbers, so the two agree on what a valid list is.
 */
#include "tools/line/SlaveList.h"

#include <algorithm>
#include <sstream>

#include "tools/common/LineOptionRows.h"

namespace line {

namespace {

// The addresses, or the first fault.
std::string read_list(const std::string& text, std::vector<int>& slaves) {
    const auto& row = line_rows::kSlave;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        // At most three digits, so std::stoi cannot overflow; an empty item, as in "1,,2", or a
        // space fails here too.
        const bool digits = !item.empty() && item.size() <= 3 &&
                            item.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return "'" + item + "' is no slave address";
        const int slave = std::stoi(item);
        // Worded as a single --slave's range check words it.
        if (!row.accepts(slave))
            return "Value " + item + " not in range " + std::to_string(row.low) + " to " +
                   std::to_string(row.high);
        if (std::find(slaves.begin(), slaves.end(), slave) != slaves.end())
            return "slave " + item + " is given twice";
        slaves.push_back(slave);
    }
    // std::getline yields no empty item after a final comma, so "1,2," leaves the loop with 1 and
    // 2 and is caught here. Empty text stops at the first test, before back() could touch an empty
    // string.
    if (slaves.empty() || text.back() == ',') return "give slave addresses as 1,2,4";
    return {};
}

}  // namespace

std::string slave_list_problem(const std::string& text) {
    std::vector<int> slaves;
    return read_list(text, slaves);
}

std::vector<int> parse_slave_list(const std::string& text) {
    std::vector<int> slaves;
    // A fault leaves behind the addresses read before it: "1,2,x" would otherwise return 1 and 2.
    if (!read_list(text, slaves).empty()) slaves.clear();
    return slaves;
}

std::string slave_list_text(const std::vector<int>& slaves) {
    std::string text;
    for (int slave : slaves) text += (text.empty() ? "" : ",") + std::to_string(slave);
    return text;
}

}  // namespace line
