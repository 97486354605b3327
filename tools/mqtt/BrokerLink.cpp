#include "tools/mqtt/BrokerLink.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// How long one turn of the network loop may wait: the time a stop takes at most.
constexpr int kLoopMs = 250;
constexpr char kOffline[] = "offline";

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string ms_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
    return std::to_string(ms.count()) + " ms";
}

}  // namespace

BrokerLink::BrokerLink(const MqttSettings& settings, const TopicLayout& layout,
                       LinkListener& listener, Log log)
    : settings_(settings), layout_(layout), listener_(listener), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string&) {};
}

BrokerLink::~BrokerLink() {
    stop();
    if (client_) mosquitto_destroy(client_);
}

std::string BrokerLink::where() const {
    const bool v6 = settings_.broker.host.find(':') != std::string::npos;
    return std::string(settings_.broker.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" : "") +
           settings_.broker.host + (v6 ? "]" : "") + ":" + std::to_string(settings_.broker.port);
}

bool BrokerLink::start(std::string& error) {
    init_library();
    const std::string id =
        settings_.client_id.empty()
            ? "vorlan-" + std::to_string(settings_.device_id) + "-" + std::to_string(::getpid())
            : settings_.client_id;
    client_ = mosquitto_new(id.c_str(), true, this);
    if (!client_) {
        error = "mqtt: cannot make a client (" + std::string(std::strerror(errno)) + ")";
        return false;
    }
    // Published from the worker thread while this one runs the loop.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, on_connect);
    mosquitto_publish_callback_set(client_, on_publish);
    mosquitto_message_callback_set(client_, on_message);
    mosquitto_log_callback_set(client_, on_log);

    const std::string status = layout_.status();
    int rc = mosquitto_will_set(client_, status.c_str(), static_cast<int>(std::strlen(kOffline)),
                                kOffline, 1, true);
    if (rc == MOSQ_ERR_SUCCESS && settings_.credentials) {
        const MqttCredentials& c = *settings_.credentials;
        rc = mosquitto_username_pw_set(client_, c.user.c_str(),
                                       c.password.empty() ? nullptr : c.password.c_str());
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = std::string("mqtt: ") + mosquitto_strerror(rc);
        return false;
    }
    if (settings_.broker.tls) {
        // The broker's certificate is checked, and its name against the URL's host.
        const char* ca_file = settings_.ca_file.empty() ? nullptr : settings_.ca_file.c_str();
        const char* ca_dir = ca_file ? nullptr : "/etc/ssl/certs";
        rc = mosquitto_tls_set(client_, ca_file, ca_dir, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = ca_file ? "mqtt: CA file " + settings_.ca_file + ": cannot be read"
                            : std::string("mqtt: TLS: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    thread_ = std::thread(&BrokerLink::run, this);
    return true;
}

void BrokerLink::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool BrokerLink::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

bool BrokerLink::pause_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_until(lock, until, [this] { return stopping_; });
}

BrokerLink::PublishResult BrokerLink::publish(const std::string& topic, const std::string& payload,
                                              bool retain) {
    PublishResult result;
    const int rc = mosquitto_publish(client_, &result.mid, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    switch (rc) {
        case MOSQ_ERR_SUCCESS:
            result.sent = Sent::queued;
            break;
        // Whether the client keeps a message it could not send yet is its own
        // affair; sent again later, it is at worst a duplicate, as QoS 1 allows.
        case MOSQ_ERR_NO_CONN:
        case MOSQ_ERR_NOMEM:
            result.sent = Sent::not_connected;
            break;
        default:
            result.sent = Sent::refused;
            result.why = mosquitto_strerror(rc);
            break;
    }
    return result;
}

void BrokerLink::on_connect(mosquitto*, void* self, int rc) {
    auto* link = static_cast<BrokerLink*>(self);
    if (rc != 0) {
        link->refusal_ = std::string("refused: ") + mosquitto_connack_string(rc);
        if (rc == 4 || rc == 5) link->refusal_ += " (check the user and password)";
        return;
    }
    link->up_ = true;
    if (link->settings_.allow_write)
        mosquitto_subscribe(link->client_, nullptr, link->layout_.write().c_str(), 1);
    // Home Assistant says "online" there when it starts: discovery goes again.
    if (link->settings_.discovery)
        mosquitto_subscribe(link->client_, nullptr, link->layout_.discovery_status().c_str(), 1);
    link->listener_.link_up();
}

void BrokerLink::on_publish(mosquitto*, void* self, int mid) {
    static_cast<BrokerLink*>(self)->listener_.acknowledged(mid);
}

void BrokerLink::on_message(mosquitto*, void* self, const mosquitto_message* message) {
    auto* link = static_cast<BrokerLink*>(self);
    std::string payload;
    if (message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload),
                       static_cast<std::size_t>(message->payloadlen));
    link->listener_.received(message->topic, std::move(payload), message->retain);
}

void BrokerLink::on_log(mosquitto*, void* self, int level, const char* text) {
    // Only the TLS library's complaints are kept, to say why a handshake failed.
    if (level == MOSQ_LOG_ERR && std::strncmp(text, "OpenSSL Error", 13) == 0)
        static_cast<BrokerLink*>(self)->tls_error_ = text;
}

std::string BrokerLink::failure_text(int rc, int system_errno) {
    if (!refusal_.empty()) return std::exchange(refusal_, {});
    switch (rc) {
        case MOSQ_ERR_ERRNO:
            return system_errno ? std::strerror(system_errno) : "a system call failed";
        case MOSQ_ERR_TLS:
            return "TLS failed" + (tls_error_.empty() ? "" : ": " + std::exchange(tls_error_, {}));
        case MOSQ_ERR_EAI:
            return "host name not found";
        case MOSQ_ERR_KEEPALIVE:
            return "no answer within the keep-alive";
        default:
            return mosquitto_strerror(rc);
    }
}

void BrokerLink::run() {
    std::chrono::milliseconds delay = settings_.reconnect_min;
    std::string last_logged;
    unsigned attempts = 0;
    bool first = true;
    while (!stopping()) {
        up_ = false;
        int rc = first ? mosquitto_connect_async(client_, settings_.broker.host.c_str(),
                                                 settings_.broker.port,
                                                 static_cast<int>(settings_.keepalive.count()))
                       : mosquitto_reconnect_async(client_);
        int system_errno = errno;
        first = false;
        ++attempts;
        bool was_up = false;
        while (rc == MOSQ_ERR_SUCCESS && !stopping()) {
            rc = mosquitto_loop(client_, kLoopMs, 1);
            system_errno = errno;
            if (up_ && !was_up) {
                was_up = true;
                log_("mqtt: connected to " + where() +
                     (attempts > 1 ? " after " + std::to_string(attempts) + " attempts" : ""));
                last_logged.clear();
                attempts = 0;
                delay = settings_.reconnect_min;
            }
        }
        if (stopping()) break;
        const std::string why = failure_text(rc, system_errno);
        listener_.link_down(why);
        // A broker that stays away is said once, not at every attempt.
        if (was_up || why != last_logged) {
            log_("mqtt: " + std::string(was_up ? "connection to " : "cannot connect to ") +
                 where() + (was_up ? " lost (" : " (") + why +
                 "); messages are queued; trying again in " + ms_text(delay));
            last_logged = why;
        }
        if (!pause_until(std::chrono::steady_clock::now() + delay)) break;
        delay = std::min(delay * 2, settings_.reconnect_max);
    }
    if (up_) {
        // A DISCONNECT tells the broker not to send the will: the owner has
        // published "offline" itself by now.
        mosquitto_disconnect(client_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (mosquitto_loop(client_, kLoopMs, 1) == MOSQ_ERR_SUCCESS &&
               std::chrono::steady_clock::now() < until) {
        }
    }
}
