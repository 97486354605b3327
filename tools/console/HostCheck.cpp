#include "tools/console/HostCheck.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace {

// A host as an address, so that one address written two ways ("FE80::1" as
// bound, "fe80::1" as a browser sends it; "::" and "0::0") is one address.
struct IpAddress {
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes{};

    bool operator==(const IpAddress& other) const {
        return family == other.family && bytes == other.bytes;
    }
};

std::optional<IpAddress> ip_of(const std::string& host) {
    IpAddress ip;
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, host.c_str(), ip.bytes.data()) == 1) {
            ip.family = family;
            return ip;
        }
    }
    return std::nullopt;
}

bool is_wildcard(const IpAddress& ip) {
    return std::all_of(ip.bytes.begin(), ip.bytes.end(), [](unsigned char b) { return b == 0; });
}

bool is_loopback(const std::string& host, const std::optional<IpAddress>& ip) {
    if (host == "localhost") return true;
    if (!ip) return false;
    if (ip->family == AF_INET) return ip->bytes[0] == 127;
    static constexpr std::array<unsigned char, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                               0, 0, 0, 0, 0, 0, 0, 1};
    return ip->bytes == kV6Loopback;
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
        const std::optional<IpAddress> ip = ip_of(host);
        if (!ip || ip->family != AF_INET6) return false;
    } else {
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
        }
    }
    if (port != std::to_string(bound.port)) return false;
    const std::optional<IpAddress> ip = ip_of(host);
    if (host != "localhost" && !ip) return false;
    if (host == "localhost" && bound.host == "localhost") return true;
    const std::optional<IpAddress> bound_ip = ip_of(bound.host);
    if (ip && bound_ip && *ip == *bound_ip) return true;
    if (bound_ip && is_wildcard(*bound_ip)) return true;
    return is_loopback(bound.host, bound_ip) && is_loopback(host, ip);
}
