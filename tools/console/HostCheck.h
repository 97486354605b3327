#pragma once

#include <string>

#include "tools/console/HttpAddress.h"

// Whether a request's Host header names the console itself, so that a page
// of some other site whose name was made to resolve to this address (DNS
// rebinding) is refused. Accepted, always with the bound port: the bound
// address; for a loopback binding "localhost" and the loopback addresses;
// for a wildcard binding "localhost" and any IP address. A name other than
// localhost never is: a console reached over a network is reached by its
// address.
bool host_allowed(const std::string& host_header, const HttpAddress& bound);
