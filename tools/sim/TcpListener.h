#pragma once

#include <string>

namespace sim {

// A listening TCP socket on `bind`:`port` (port 0: any free one). Returns
// its descriptor and the port it got, or -1 with `error`.
int listen_tcp(const std::string& bind, int port, int& bound_port, std::string& error);

}  // namespace sim
