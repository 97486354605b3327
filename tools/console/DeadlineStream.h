#pragma once

#include <httplib.h>

#include <array>
#include <chrono>

// A connection's socket as the HTTP library reads and writes it, with one
// deadline for all of its reads: the library's own stream bounds each read,
// so a client that sends a byte now and then would hold a worker forever.
// The console takes one request a connection, so the reads are that request;
// after the deadline only what has come already is read.
class DeadlineStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    DeadlineStream(int socket, Clock::time_point read_deadline,
                   std::chrono::milliseconds io_timeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return socket_; }

private:
    int socket_;
    Clock::time_point read_deadline_;
    std::chrono::milliseconds io_timeout_;
    // Requests are read a byte at a time by the library: read ahead here.
    std::array<char, 4096> buffer_{};
    std::size_t buffered_ = 0;
    std::size_t taken_ = 0;
};
