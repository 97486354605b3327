#pragma once

#include <chrono>
#include <string>

// A client that speaks TCP only, byte by byte if it must: what a slow or
// hostile client does that an HTTP library would not.
class RawClient {
public:
    using Clock = std::chrono::steady_clock;

    RawClient() = default;
    ~RawClient();
    RawClient(RawClient&& other) noexcept;
    RawClient& operator=(RawClient&&) = delete;
    RawClient(const RawClient&) = delete;

    // Starts a connect to 127.0.0.1:port without waiting for it.
    bool start_connect(int port);
    // Connects and waits for it; false when refused or reset.
    bool connect(int port);
    // False once the peer has closed or reset the connection.
    bool send(const std::string& bytes);
    // What the peer sends until it closes, or until `guard`.
    std::string read_to_end(Clock::time_point guard);
    // Whether the peer has closed (or reset) by `guard`; what it sent is dropped.
    bool closed_by(Clock::time_point guard);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The status of an HTTP answer's first line; 0 for anything else.
int status_of(const std::string& answer);
