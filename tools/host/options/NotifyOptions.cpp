/*
 * Checks and splits the two texts that say where events are posted and which ones. The parsers
 * return the result or a reason, and the row checks at the end run the same parsers and keep only
 * the reason, so a value that passes its check also parses later.
 */
#include "tools/host/options/NotifyOptions.h"

#include <regex>

std::optional<NotifyTarget> parse_notify_url(const std::string& url, std::string& error) {
    // The scheme, a host name or address (IPv6 in brackets), a port, a path:
    // user names and fragments have no place in a receiver's address.
    static const std::regex kUrl(
        R"(^(https?)://([A-Za-z0-9._~-]+|\[[0-9A-Fa-f:.]+\])(:([0-9]{1,5}))?(/[^\s#]*)?$)");
    std::smatch m;
    if (!std::regex_match(url, m, kUrl)) {
        error =
            "expected http://HOST[:PORT][/PATH] or https://HOST[:PORT][/PATH], not '" + url + "'";
        return std::nullopt;
    }
    // The pattern lets through one to five digits, so stoi cannot overflow, but 0 and 70000 still
    // get this far.
    if (m[4].matched && (std::stoi(m[4]) < 1 || std::stoi(m[4]) > 65535)) {
        error = "port " + m[4].str() + " is not from 1 to 65535";
        return std::nullopt;
    }
    NotifyTarget target;
    target.origin = m[1].str() + "://" + m[2].str() + m[3].str();
    target.path = m[5].matched ? m[5].str() : "/";
    return target;
}

std::optional<std::vector<EventKind>> parse_notify_kinds(const std::string& list,
                                                         std::string& error) {
    std::vector<EventKind> kinds;
    std::size_t at = 0;
    // The bound includes size() so that an empty list, or the end after a last comma, is looked up
    // as an empty name and not skipped.
    while (at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, end - at);
        const std::optional<EventKind> kind = event_kind_of(name);
        if (!kind) {
            error = "'" + name + "' is no kind of event: give kinds such as mains_failure, " +
                    "alarm_set, line_lost, register_write";
            return std::nullopt;
        }
        kinds.push_back(*kind);
        at = end + 1;
    }
    return kinds;
}

namespace notify_rows {

std::string url_problem(const std::string& url) {
    std::string error;
    return parse_notify_url(url, error) ? std::string() : error;
}

std::string kinds_problem(const std::string& list) {
    std::string error;
    return parse_notify_kinds(list, error) ? std::string() : error;
}

}  // namespace notify_rows
