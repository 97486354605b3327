#pragma once

#include <string>
#include <vector>

namespace line {

// "1,2,4": the slave addresses of the controllers polled on one line, each
// from 1 to 247 and none twice. What is wrong with `text`, or nothing.
std::string slave_list_problem(const std::string& text);

// The addresses of a list slave_list_problem() accepts, in their order.
std::vector<int> parse_slave_list(const std::string& text);

// "1,2,4" again.
std::string slave_list_text(const std::vector<int>& slaves);

}  // namespace line
