/*
 * Reads the broker address and the login from text given by the user, and checks a filled-in set
 * of settings before it is used. The functions share no state and can be called in any order. Each
 * reports failure by returning false with a sentence for a person in `error`, and those that
 * produce a value write it only on success, so a caller's earlier value survives a bad input.
 */
#include "tools/mqtt/MqttSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace {

constexpr std::size_t kCredentialsMax = 4096;
constexpr std::size_t kPrefixMax = 200;

bool is_host_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Tests the characters only, not the form of the address: a string of colons passes here. The dot
// admits an IPv4 tail; a zone suffix with % is refused.
bool is_ipv6_char(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
}

// The limit of five digits comes before the arithmetic, so the value stays at or below 99999 and
// cannot overflow. Leading zeros count as digits: "00080" is 80, "000080" is refused. `port` is
// untouched on failure.
bool parse_port(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

// A topic segment we write ourselves: printable ASCII without the wildcards.
bool is_plain_segment(std::string_view segment) {
    // Empty segments fail here, which is what makes is_plain_topic refuse a leading, trailing or
    // double slash.
    if (segment.empty()) return false;
    for (const char c : segment)
        if (c <= ' ' || c > '~' || c == '+' || c == '#' || c == '/') return false;
    return true;
}

// Walks the segments between slashes. For "a/b" the first pass checks "a" and moves start to 2,
// the second finds no further slash and checks "b". For "a/" the second segment is empty, so the
// topic is refused. A leading $ is refused because MQTT sets such topics aside for the broker's
// own use.
bool is_plain_topic(std::string_view topic) {
    if (topic.empty() || topic.front() == '$') return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = topic.find('/', start);
        if (!is_plain_segment(topic.substr(start, end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Lets a file with CRLF line ends give the same user and password as one with LF. Only one '\r' is
// removed.
std::string without_line_end(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// Without a configured prefix the device id keeps devices apart: id 7 gives "vorlan/7".
std::string MqttSettings::topic_prefix() const {
    return prefix.empty() ? "vorlan/" + std::to_string(device_id) : prefix;
}

bool parse_broker_url(const std::string& url, BrokerAddress& out, std::string& error) {
    const std::string_view text(url);
    BrokerAddress address;
    std::string_view rest;
    if (text.rfind("mqtt://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("mqtts://", 0) == 0) {
        rest = text.substr(8);
        address.tls = true;
        address.port = 8883;
    } else {
        error = "broker URL: expected mqtt://HOST:PORT or mqtts://HOST:PORT";
        return false;
    }
    // Looked for before the host and port are split, so a login in the URL gets this explanation
    // instead of a complaint about the port. The message does not repeat the URL, which would show
    // the password.
    if (rest.find('@') != std::string_view::npos) {
        error = std::string(
                    "broker URL: a user or password in the URL is not taken; give them "
                    "in a credentials file or in ") +
                kUserVariable + " and " + kPasswordVariable;
        return false;
    }
    // One closing slash is tolerated; a second one remains and is refused by the next check.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        error = "broker URL: only HOST:PORT may follow the scheme";
        return false;
    }
    std::string_view host, port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "broker URL: an IPv6 address in brackets has no closing bracket";
            return false;
        }
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            error = "broker URL: expected :PORT after the IPv6 address";
            return false;
        }
        if (!after.empty()) port = after.substr(1);
        // Clearing `host` inside the loop is sound: the range's ends were taken at the start and
        // the characters belong to `url`. The empty host is then reported by the common check
        // below.
        for (const char c : host)
            if (!is_ipv6_char(c)) host = {};
        // A colon with nothing after it must not fall back to the default port. "-" is no number,
        // so parse_port refuses it.
        if (!after.empty() && port.empty()) port = "-";
    } else {
        // "broker:1884" splits at 6 into "broker" and "1884". An IPv6 address without brackets is
        // cut at its first colon, and what follows fails as a port.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) port = "-";
        for (const char c : host)
            if (!is_host_char(c)) host = {};
    }
    if (host.empty()) {
        error = "broker URL: no host name or address, or one with characters no host name has";
        return false;
    }
    // With no port given, the address keeps its default, or 8883 for mqtts.
    if (!port.empty() && !parse_port(port, address.port)) {
        error = "broker URL: the port must be a number from 1 to 65535";
        return false;
    }
    address.host = std::string(host);
    out = address;
    return true;
}

bool read_credentials_file(const std::string& path, MqttCredentials& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "credentials file " + path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    std::string text;
    // One byte more than allowed is asked for, so a file of exactly the limit can be told from a
    // longer one without reading all of it.
    text.resize(kCredentialsMax + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only bad() means a read error.
    if (in.bad()) {
        error = "credentials file " + path + ": cannot be read";
        return false;
    }
    if (text.size() > kCredentialsMax) {
        error = "credentials file " + path + ": longer than " + std::to_string(kCredentialsMax) +
                " bytes, so not a user and a password";
        return false;
    }
    // Drops the one line end that editors add, so "user\npw\n" counts as two lines, not three.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t newline = text.find('\n');
    MqttCredentials credentials;
    // Without a newline the whole text is the user name and the password stays empty. Spaces are
    // kept in both.
    credentials.user = without_line_end(text.substr(0, newline));
    if (newline != std::string::npos) {
        credentials.password = without_line_end(text.substr(newline + 1));
        if (credentials.password.find('\n') != std::string::npos) {
            error = "credentials file " + path +
                    ": more than two lines (the user name, then the password)";
            return false;
        }
    }
    if (credentials.user.empty()) {
        error = "credentials file " + path + ": the first line, the user name, is empty";
        return false;
    }
    out = std::move(credentials);
    return true;
}

// Neither variable set is a success with `out` emptied, meaning no login. A user without a
// password is accepted with an empty one; a password without a user is refused.
bool credentials_from_environment(std::optional<MqttCredentials>& out, std::string& error) {
    const char* user = std::getenv(kUserVariable);
    const char* password = std::getenv(kPasswordVariable);
    if (!user && !password) {
        out.reset();
        return true;
    }
    if (!user || !*user) {
        error = std::string(kPasswordVariable) + " is set but " + kUserVariable + " is " +
                (user ? "empty" : "not");
        return false;
    }
    out = MqttCredentials{user, password ? password : ""};
    return true;
}

bool check_settings(const MqttSettings& settings, std::string& error) {
    // The effective prefix is checked, so the one built from the device id passes the same rules
    // as a configured one.
    const std::string prefix = settings.topic_prefix();
    if (prefix.size() > kPrefixMax || !is_plain_topic(prefix)) {
        error = "topic prefix \"" + prefix +
                "\": segments of printable ASCII between single slashes, without + or #, not "
                "starting with $, at most " +
                std::to_string(kPrefixMax) + " characters";
        return false;
    }
    if (!is_plain_topic(settings.discovery_prefix)) {
        error = "discovery prefix \"" + settings.discovery_prefix + "\" is not a plain topic";
        return false;
    }
    if (!settings.ca_file.empty() && !settings.broker.tls) {
        error = "a CA file is for an mqtts:// broker only";
        return false;
    }
    if (settings.store_path.empty()) {
        error = "the queue for the broker needs a history store";
        return false;
    }
    // All conditions are evaluated while the table is built; its order only decides which message
    // is given when several fail. Equal reconnect delays are allowed, and so is an empty client
    // id. The upper keep-alive bound is the largest value of MQTT's 16-bit field.
    const struct {
        bool bad;
        const char* what;
    } limits[] = {
        {settings.refresh.count() < 1, "the refresh period is at least one minute"},
        {settings.queue_limit < 2 * kInFlightMax,
         "the queue holds at least twice the messages in flight"},
        {settings.reconnect_min.count() < 10 || settings.reconnect_max < settings.reconnect_min,
         "the reconnect delays are at least 10 ms, the longest no shorter than the first"},
        {settings.keepalive.count() < 5 || settings.keepalive.count() > 65535,
         "the keep-alive is 5 to 65535 seconds"},
        {settings.client_id.size() > 64 ||
             (!settings.client_id.empty() && !is_plain_segment(settings.client_id)),
         "the client id is at most 64 characters of printable ASCII"},
    };
    for (const auto& limit : limits) {
        if (!limit.bad) continue;
        error = limit.what;
        return false;
    }
    return true;
}
