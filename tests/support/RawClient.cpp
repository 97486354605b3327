#include "tests/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

int wait_ms(RawClient::Clock::time_point guard) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(guard - RawClient::Clock::now())
            .count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

RawClient::~RawClient() { close(); }

RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawClient::start_connect(int port) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in to = loopback(port);
    const int rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return rc == 0 || errno == EINPROGRESS;
}

bool RawClient::connect(int port) {
    close();
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = loopback(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

bool RawClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 60'000) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    // A peer that has closed is seen here, before the next byte is lost to it.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
        char byte;
        if (recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
    }
    return true;
}

std::string RawClient::read_to_end(Clock::time_point guard) {
    std::string answer;
    char buffer[16384];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms(guard)) <= 0) return answer;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool RawClient::closed_by(Clock::time_point guard) {
    char buffer[16384];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, wait_ms(guard)) <= 0) return false;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return true;
    }
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int status_of(const std::string& answer) {
    int status = 0;
    if (std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) != 1) return 0;
    return status;
}
