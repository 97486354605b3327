#pragma once

#include <optional>
#include <string>

// Where the console listens: --http [ADDR:]PORT. Without an address it is
// the loopback only; port 0 takes any free port (the start line names it).
struct HttpAddress {
    std::string host = "127.0.0.1";  // an IPv4 or IPv6 literal, or "localhost"
    int port = 0;

    // "127.0.0.1:8080", "[::1]:8080": as a URL and a Host header write it.
    std::string authority() const;
    bool is_ipv6() const { return host.find(':') != std::string::npos; }
};

// The address `text` gives; none, with `error` saying why, for anything else.
std::optional<HttpAddress> parse_http_address(const std::string& text, std::string& error);

// What is wrong with `text` as an address; empty when it is one (for the option row).
std::string http_address_problem(const std::string& text);
