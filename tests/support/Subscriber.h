#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildLines.h"
#include "tests/support/MosquittoBroker.h"

// A message as an independent client received it.
struct Received {
    bool retained = false;
    std::string topic;
    std::string payload;
};

// Debian's mosquitto_sub on some topics at QoS 1, read message by message.
// With a session name it keeps a persistent session under that client id,
// so that what arrives while it reconnects waits for it at the broker.
class Subscriber {
public:
    struct Options {
        std::string session;  // empty: a clean session
        int count = 0;        // end after this many messages; 0: never
    };

    // Returns once the broker has confirmed the subscription.
    bool start(const MosquittoBroker& broker, const std::vector<std::string>& topics,
               std::string& error, const Options& options);
    bool start(const MosquittoBroker& broker, const std::vector<std::string>& topics,
               std::string& error) {
        return start(broker, topics, error, Options{});
    }

    std::optional<Received> next(std::chrono::steady_clock::time_point deadline);
    // Messages until one satisfies `last` (it included), or the deadline.
    std::vector<Received> until(const std::function<bool(const Received&)>& last,
                                std::chrono::steady_clock::time_point deadline);

private:
    ChildLines child_;
};

// The message retained on `topic`, as a client that subscribes now is given
// it first; none by the broker's patience().
std::optional<Received> retained(const MosquittoBroker& broker, const std::string& topic);
