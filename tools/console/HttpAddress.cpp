#include "tools/console/HttpAddress.h"

#include <arpa/inet.h>

#include <cctype>

namespace {

bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    port = std::stoi(text);
    return port <= 65535;
}

}  // namespace

std::string HttpAddress::authority() const {
    return (is_ipv6() ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<HttpAddress> parse_http_address(const std::string& text, std::string& error) {
    HttpAddress address;
    std::string port = text;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        std::string host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            host.clear();  // an IPv6 address must be bracketed to carry a port
        if (host != "localhost" && !is_ip_literal(host)) {
            error =
                "'" + text + "': the address must be an IP address (IPv6 in brackets) or localhost";
            return std::nullopt;
        }
        address.host = host;
    }
    if (!parse_port(port, address.port)) {
        error = "'" + text + "': give [ADDR:]PORT with a port from 0 to 65535";
        return std::nullopt;
    }
    return address;
}

std::string http_address_problem(const std::string& text) {
    std::string error;
    return parse_http_address(text, error) ? std::string() : error;
}
