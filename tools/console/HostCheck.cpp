#include "tools/console/HostCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace {

bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

bool host_allowed(const std::string& host_header, const HttpAddress& bound) {
    std::string text = host_header;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Split "name:port" and "[v6]:port"; a Host header without a port names port 80.
    std::string host = text;
    std::string port = "80";
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
        if (!is_ip_literal(host) || host.find(':') == std::string::npos) return false;
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (port != std::to_string(bound.port)) return false;
    if (host == bound.host) return true;
    if (host != "localhost" && !is_ip_literal(host)) return false;
    if (is_wildcard(bound.host)) return true;
    return is_loopback(bound.host) && is_loopback(host);
}
