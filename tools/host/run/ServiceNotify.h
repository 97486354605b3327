#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

// What the host tells a service manager that started it with Type=notify:
// datagrams of "NAME=value" lines to the unix socket named by NOTIFY_SOCKET
// ('@' first: the abstract namespace), as sd_notify(3) documents them. The
// keep-alive is due every half of WATCHDOG_USEC when WATCHDOG_PID is unset or
// names this process. Without NOTIFY_SOCKET every call does nothing.
class ServiceNotify {
public:
    // Reads the environment and takes NOTIFY_SOCKET, WATCHDOG_USEC and
    // WATCHDOG_PID out of it, so that no child (the simulator) speaks for us.
    // Call from main before any thread starts.
    static ServiceNotify& start();
    // The one made by start(), or an inert one if start() was never called.
    static ServiceNotify& get();

    ~ServiceNotify();
    ServiceNotify(const ServiceNotify&) = delete;
    ServiceNotify& operator=(const ServiceNotify&) = delete;

    bool enabled() const { return fd_ >= 0; }
    // Half of the watchdog period; none when no keep-alive is asked for.
    std::optional<std::chrono::microseconds> keep_alive_every() const { return keep_alive_every_; }

    void ready(const std::string& status);
    void status(const std::string& status);
    void stopping();
    // WATCHDOG=1 if half a period has passed since the last one; from the
    // loop whose life it vouches for.
    void keep_alive();

private:
    ServiceNotify() = default;
    void send(const std::string& message);

    int fd_ = -1;
    std::string address_;  // sun_path as given, '@' already turned into '\0'
    std::optional<std::chrono::microseconds> keep_alive_every_;
    std::chrono::steady_clock::time_point last_keep_alive_{};
    std::atomic<bool> stopping_sent_{false};
    std::mutex send_mutex_;  // the round loop and the signal thread both send
};
