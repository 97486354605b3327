#include "tools/sim/Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

constexpr int kPollMs = 100;
constexpr int kAnswerWaitMs = 1000;

std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits for `events` on fd; false on timeout. Signals only shorten the wait.
bool wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, timeout_ms);
    return rc > 0;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A real device is opened non-blocking by the Modbus layer.
            if (errno == EAGAIN && wait_for(fd, POLLOUT, kAnswerWaitMs)) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void Relay::start() {
    stopping_ = false;
    thread_ = std::thread(&Relay::copy_requests, this);
}

void Relay::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void Relay::copy_requests() {
    std::uint8_t buffer[256];
    while (!stopping_) {
        pollfd p{line_, POLLIN, 0};
        const int rc = ::poll(&p, 1, kPollMs);
        if (rc <= 0) continue;
        if (!(p.revents & POLLIN)) {
            std::fprintf(stderr, "vorlan-sim: the line hung up\n");
            failed_ = true;
            return;
        }
        const ssize_t n = ::read(line_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0 || !write_all(inner_, buffer, static_cast<std::size_t>(n))) {
            std::fprintf(stderr, "vorlan-sim: relaying a request: %s\n",
                         n == 0 ? "end of line" : std::strerror(errno));
            failed_ = true;
            return;
        }
    }
}

bool Relay::take_answer(int length, std::vector<std::uint8_t>& answer, std::string& error) {
    answer.resize(static_cast<std::size_t>(length));
    std::size_t got = 0;
    while (got < answer.size()) {
        if (!wait_for(inner_, POLLIN, kAnswerWaitMs)) {
            error = "the answer did not come out of the inner line";
            return false;
        }
        const ssize_t n = ::read(inner_, answer.data() + got, answer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = describe("reading the answer");
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool Relay::deliver(std::vector<std::uint8_t> answer, FaultKind fault, int slow_ms,
                    const std::atomic<bool>& stop, std::string& error) {
    // A held answer goes out now, right in front of whatever follows it, in
    // one write: the master finds the two frames back to back.
    std::vector<std::uint8_t> out = std::move(held_);
    held_.clear();
    const auto send = [&](const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty() || write_all(line_, bytes.data(), bytes.size())) return true;
        error = describe("writing the answer");
        return false;
    };
    if (answer.empty()) return send(out);  // a broadcast has no answer
    switch (fault) {
        case FaultKind::drop:
            return send(out);
        case FaultKind::late:
            held_ = std::move(answer);
            return send(out);
        case FaultKind::bad_crc:
            // One flipped bit in the CRC itself keeps the frame's length intact,
            // so the master reads the whole frame and then rejects it.
            answer.back() ^= 0x01;
            break;
        case FaultKind::slow: {
            if (!send(out)) return false;
            out.clear();
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(slow_ms);
            while (!stop && std::chrono::steady_clock::now() < until) ::usleep(10 * 1000);
            break;
        }
        case FaultKind::duplicate:
            out.insert(out.end(), answer.begin(), answer.end());
            break;
        case FaultKind::none:
        case FaultKind::exception:
        case FaultKind::wrong_echo:
            break;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return send(out);
}

}  // namespace sim
