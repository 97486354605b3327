#include "tools/console/MetricsMerge.h"

#include <map>

namespace {

struct Family {
    std::string header;   // its HELP and TYPE lines, from the first text that has them
    std::string samples;  // from every text
};

// The family a "# HELP name ..." or "# TYPE name ..." line is of.
std::string_view family_of_comment(std::string_view line) {
    line.remove_prefix(7);  // "# HELP " and "# TYPE " are as long
    return line.substr(0, line.find(' '));
}

}  // namespace

std::string merged_metrics(const std::vector<std::string_view>& texts) {
    std::vector<std::string> order;
    std::map<std::string, Family, std::less<>> families;
    for (const std::string_view text : texts) {
        std::string current;  // the family whose lines these are
        bool header_taken = false;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const std::string_view line = text.substr(start, end - start);
            start = end + 1;
            if (line.empty()) continue;
            const bool comment = line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0;
            if (comment) {
                const std::string name(family_of_comment(line));
                if (name != current) {
                    current = name;
                    auto [it, added] = families.try_emplace(name);
                    if (added) order.push_back(name);
                    header_taken = it->second.header.empty();
                }
                if (header_taken) families[current].header.append(line).append("\n");
                continue;
            }
            if (line.front() == '#') continue;
            families[current].samples.append(line).append("\n");
        }
    }
    std::string out;
    for (const std::string& name : order) {
        const Family& f = families[name];
        out += f.header;
        out += f.samples;
    }
    return out;
}
