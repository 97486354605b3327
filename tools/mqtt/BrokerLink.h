#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tools/mqtt/MqttSettings.h"
#include "tools/mqtt/TopicLayout.h"

struct mosquitto;
struct mosquitto_message;

// What the link tells its owner, on the link's own thread; each call only
// hands the news on.
class LinkListener {
public:
    virtual void link_up() = 0;
    virtual void link_down(const std::string& why) = 0;
    virtual void acknowledged(int mid) = 0;
    virtual void received(const std::string& topic, std::string payload, bool retained) = 0;

protected:
    ~LinkListener() = default;
};

// The connection to the broker, on a thread of its own: it connects, runs
// the client's network loop, and after any failure (the broker away or
// refusing, TLS, a name not found) waits and tries again, the wait doubled
// each time from reconnect_min up to reconnect_max and back to the start
// once connected. The broker's last will sets the status topic "offline".
// Each distinct failure is logged once, with what the system or the broker
// said; the user and password never are.
class BrokerLink {
public:
    using Log = std::function<void(const std::string&)>;

    enum class Sent {
        queued,         // the client has it; `mid` comes back acknowledged
        not_connected,  // nothing sent: try again once connected
        refused,        // the client will never send it (`why`)
    };
    struct PublishResult {
        Sent sent = Sent::refused;
        int mid = 0;
        std::string why;
    };

    BrokerLink(const MqttSettings& settings, const TopicLayout& layout, LinkListener& listener,
               Log log);
    ~BrokerLink();
    BrokerLink(const BrokerLink&) = delete;
    BrokerLink& operator=(const BrokerLink&) = delete;

    // Sets the client up and starts the thread; false for settings the client
    // takes no further (a CA file that cannot be read, say).
    bool start(std::string& error);
    // A clean DISCONNECT when connected (so no will), then the thread ends.
    void stop();

    // QoS 1, from any thread; never waits for the network.
    PublishResult publish(const std::string& topic, const std::string& payload, bool retain);

    std::string where() const;

private:
    static void on_connect(mosquitto*, void* self, int rc);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* message);
    static void on_log(mosquitto*, void* self, int level, const char* text);

    void run();
    std::string failure_text(int rc, int system_errno);
    // Waits until `until` or stop; false on stop.
    bool pause_until(std::chrono::steady_clock::time_point until);
    bool stopping();

    const MqttSettings& settings_;
    const TopicLayout& layout_;
    LinkListener& listener_;
    Log log_;
    mosquitto* client_ = nullptr;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;

    // The link thread's own.
    bool up_ = false;
    std::string refusal_;    // the broker's answer to the last CONNECT, if it refused
    std::string tls_error_;  // the TLS library's last complaint
};
