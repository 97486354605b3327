#include "tests/support/Subscriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

int serial = 0;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(hex_digit(hex[i]) * 16 + hex_digit(hex[i + 1]));
    return out;
}

}  // namespace

bool Subscriber::start(const MosquittoBroker& broker, const std::vector<std::string>& topics,
                       std::string& error, const Options& options) {
    // Of one width, so that no id is the start of another in the broker's log.
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "sub-%d-%04d", static_cast<int>(::getpid()), ++serial);
    const std::string id = options.session.empty() ? numbered : options.session;
    // The payload in hex, so that any byte (a newline too) comes through.
    std::vector<std::string> argv = {
        "/usr/bin/mosquitto_sub", "-q", "1", "-i", id, "-F", "%r %t %x"};
    const std::vector<std::string> reach = broker.client_options();
    argv.insert(argv.end(), reach.begin(), reach.end());
    if (!options.session.empty()) argv.push_back("-c");
    if (options.count > 0) argv.insert(argv.end(), {"-C", std::to_string(options.count)});
    for (const std::string& topic : topics) argv.insert(argv.end(), {"-t", topic});
    if (!child_.start(argv, error)) return false;
    if (broker.wait_for_log("Sending SUBACK to " + id, patience())) return true;
    error = "mosquitto_sub " + id + " did not subscribe";
    return false;
}

std::optional<Received> Subscriber::next(std::chrono::steady_clock::time_point deadline) {
    const std::optional<std::string> line = child_.next_line(deadline);
    if (!line) return std::nullopt;
    Received message;
    const std::size_t first = line->find(' ');
    const std::size_t second = line->find(' ', first + 1);
    message.retained = line->substr(0, first) == "1";
    message.topic = line->substr(first + 1, second - first - 1);
    if (second != std::string::npos) message.payload = from_hex(line->substr(second + 1));
    return message;
}

std::vector<Received> Subscriber::until(const std::function<bool(const Received&)>& last,
                                        std::chrono::steady_clock::time_point deadline) {
    std::vector<Received> messages;
    while (std::optional<Received> message = next(deadline)) {
        messages.push_back(*message);
        if (last(*message)) break;
    }
    return messages;
}

std::optional<Received> retained(const MosquittoBroker& broker, const std::string& topic) {
    Subscriber subscriber;
    std::string error;
    if (!subscriber.start(broker, {topic}, error, {"", 1})) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    return subscriber.next(patience());
}
