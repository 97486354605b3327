#include "tools/console/FormCheck.h"

#include <algorithm>

std::string form_problem(const httplib::Params& params, std::initializer_list<const char*> names) {
    std::string known;
    for (const char* name : names) known += (known.empty() ? "" : ", ") + std::string(name);
    for (auto it = params.begin(); it != params.end(); it = params.upper_bound(it->first)) {
        const std::string& name = it->first;
        if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; }))
            return "'" + name + "' is not a parameter here: give " + known;
        if (params.count(name) > 1) return "'" + name + "' is given more than once";
    }
    return {};
}
