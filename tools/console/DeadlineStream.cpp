#include "tools/console/DeadlineStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Whether `events` come on `socket` within `timeout`, EINTR or not.
bool wait_for(int socket, short events, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{socket, events, 0};
        const int n = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

void ip_and_port(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    } else {
        const auto& a = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    }
    ip = text;
}

}  // namespace

DeadlineStream::DeadlineStream(int socket, Clock::time_point read_deadline,
                               std::chrono::milliseconds io_timeout)
    : socket_(socket), read_deadline_(read_deadline), io_timeout_(io_timeout) {}

bool DeadlineStream::is_readable() const {
    if (taken_ < buffered_) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(read_deadline_ - Clock::now());
    // Past the deadline what has come is still read, so that a request that
    // came whole while it waited for a worker is served.
    return wait_for(socket_, POLLIN, std::clamp(left, std::chrono::milliseconds(0), io_timeout_));
}

bool DeadlineStream::is_writable() const { return wait_for(socket_, POLLOUT, io_timeout_); }

ssize_t DeadlineStream::read(char* ptr, size_t size) {
    if (taken_ == buffered_) {
        if (!is_readable()) return -1;
        ssize_t n;
        do {
            n = recv(socket_, buffer_.data(), buffer_.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) return n;
        buffered_ = static_cast<std::size_t>(n);
        taken_ = 0;
    }
    const std::size_t count = std::min(size, buffered_ - taken_);
    std::memcpy(ptr, buffer_.data() + taken_, count);
    taken_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
        n = send(socket_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        ip_and_port(address, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        ip_and_port(address, ip, port);
}
