#include "tools/sim/Relay.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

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

// Sleeps until `until`, in short steps so that a stop is noticed.
void sleep_until(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop) {
    constexpr auto kStep = std::chrono::milliseconds(10);
    while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return;
        std::this_thread::sleep_until(std::min(until, now + kStep));
    }
}

}  // namespace

void Relay::occupy(clock::time_point from, std::size_t bytes) {
    const clock::time_point free{clock::duration(wire_free_.load())};
    const auto end = std::max(from, free) + std::chrono::duration_cast<clock::duration>(
                                                character_ * static_cast<long long>(bytes));
    wire_free_ = end.time_since_epoch().count();
}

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
        if (n > 0 && character_.count() > 0) occupy(clock::now(), static_cast<std::size_t>(n));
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
                    std::chrono::milliseconds turnaround, const std::atomic<bool>& stop,
                    std::string& error) {
    if (answer.empty()) return true;  // a broadcast has no answer
    switch (fault) {
        case FaultKind::drop:
            return true;
        case FaultKind::bad_crc:
            // One flipped bit in the CRC itself keeps the frame's length intact,
            // so the master reads the whole frame and then rejects it.
            answer.back() ^= 0x01;
            break;
        case FaultKind::slow:
            turnaround += std::chrono::milliseconds(slow_ms);
            break;
        case FaultKind::none:
        case FaultKind::exception:
        case FaultKind::wrong_echo:
            break;
    }
    auto start = clock::now();
    if (character_.count() > 0) {
        const clock::time_point request_end{clock::duration(wire_free_.load())};
        start =
            std::max(start, request_end + std::chrono::duration_cast<clock::duration>(silence_));
    }
    start += turnaround;
    bool sent = false;
    if (character_.count() > 0) {
        sent = send_paced(answer, start, stop);
    } else {
        sleep_until(start, stop);
        sent = write_all(line_, answer.data(), answer.size());
    }
    if (!sent) {
        error = describe("writing the answer");
        return false;
    }
    return true;
}

// Each byte goes out when a real line would have sent it whole, so the
// answer's last byte arrives when it would on the wire.
bool Relay::send_paced(const std::vector<std::uint8_t>& answer, clock::time_point start,
                       const std::atomic<bool>& stop) {
    sleep_until(start, stop);
    const auto character = std::chrono::duration_cast<clock::duration>(character_);
    for (std::size_t i = 0; i < answer.size() && !stop; ++i) {
        std::this_thread::sleep_until(start + character * static_cast<long long>(i + 1));
        if (!write_all(line_, &answer[i], 1)) return false;
    }
    occupy(start, answer.size());
    return true;
}

}  // namespace sim
