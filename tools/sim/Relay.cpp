#include "tools/sim/Relay.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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
constexpr auto kWakeMargin = std::chrono::microseconds(300);
constexpr std::size_t kCutBytes = 3;
// Not the start of an answer to anybody: no slave has address 0xA5.
constexpr std::uint8_t kGarbage[] = {0xA5, 0x00, 0xFF};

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

void Relay::accept_on(int listener) {
    listener_ = listener;
    line_ = -1;
}

bool Relay::accept_next() {
    if (!wait_for(listener_, POLLIN, kPollMs)) return false;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    // Each answer goes out as it is written, as a device server sends what
    // its serial side gives it.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::lock_guard<std::mutex> lock(line_mutex_);
    line_ = fd;
    return true;
}

void Relay::drop_connection() {
    {
        const std::lock_guard<std::mutex> lock(line_mutex_);
        ::close(line_);
        line_ = -1;
    }
    frame_taken();
}

bool Relay::write_line(const std::uint8_t* data, std::size_t size) {
    const std::lock_guard<std::mutex> lock(line_mutex_);
    if (line_ < 0) return true;
    return write_all(line_, data, size) || listener_ >= 0;
}

void Relay::start() {
    stopping_ = false;
    thread_ = std::thread(&Relay::copy_requests, this);
}

void Relay::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0 && line_ >= 0) drop_connection();
}

void Relay::copy_requests() {
    std::uint8_t buffer[256];
    while (!stopping_) {
        if (listener_ >= 0 && line_ < 0) {
            accept_next();
            continue;
        }
        pollfd p{line_, POLLIN, 0};
        const int rc = ::poll(&p, 1, kPollMs);
        if (rc <= 0) continue;
        if (!(p.revents & POLLIN) && listener_ >= 0) {
            drop_connection();
            continue;
        }
        if (!(p.revents & POLLIN)) {
            std::fprintf(stderr, "vorlan-sim: the line hung up\n");
            failed_ = true;
            return;
        }
        const ssize_t n = ::read(line_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0 && character_.count() > 0) occupy(clock::now(), static_cast<std::size_t>(n));
        if (n > 0) {
            const std::lock_guard<std::mutex> lock(frame_mutex_);
            if (between_frames_) frame_address_ = buffer[0];
            between_frames_ = false;
        }
        if (n <= 0 && listener_ >= 0) {
            drop_connection();
            continue;
        }
        if (n <= 0 || !write_all(inner_, buffer, static_cast<std::size_t>(n))) {
            std::fprintf(stderr, "vorlan-sim: relaying a request: %s\n",
                         n == 0 ? "end of line" : std::strerror(errno));
            failed_ = true;
            return;
        }
    }
}

std::optional<std::uint8_t> Relay::frame_address() {
    const std::lock_guard<std::mutex> lock(frame_mutex_);
    return frame_address_;
}

void Relay::frame_taken() {
    const std::lock_guard<std::mutex> lock(frame_mutex_);
    between_frames_ = true;
    frame_address_.reset();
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
    // A held answer goes out now, right in front of whatever follows it, in
    // one write: the master finds the two frames back to back.
    std::vector<std::uint8_t> out = std::move(held_);
    held_.clear();
    bool turned_round = false;
    const auto send = [&](const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return true;
        auto start = clock::now();
        if (character_.count() > 0) {
            const clock::time_point request_end{clock::duration(wire_free_.load())};
            start = std::max(start,
                             request_end + std::chrono::duration_cast<clock::duration>(silence_));
        }
        if (!turned_round) start += turnaround;
        turned_round = true;
        bool sent = false;
        if (character_.count() > 0) {
            sent = send_paced(bytes, start, stop);
        } else {
            sleep_until(start, stop);
            sent = write_line(bytes.data(), bytes.size());
        }
        if (!sent) error = describe("writing the answer");
        return sent;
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
            sleep_until(clock::now() + std::chrono::milliseconds(slow_ms), stop);
            break;
        }
        case FaultKind::duplicate:
            out.insert(out.end(), answer.begin(), answer.end());
            break;
        case FaultKind::truncated:
            answer.resize(answer.size() > kCutBytes ? answer.size() - kCutBytes : 0);
            break;
        case FaultKind::trailing_garbage:
            answer.insert(answer.end(), std::begin(kGarbage), std::end(kGarbage));
            break;
        case FaultKind::none:
        case FaultKind::exception:
        case FaultKind::wrong_echo:
        case FaultKind::wrong_slave:
        case FaultKind::wrong_function:
        case FaultKind::sentinel:
        case FaultKind::hang_up:
            break;
    }
    out.insert(out.end(), answer.begin(), answer.end());
    return send(out);
}

// Each byte goes out when a real line would have sent it whole, so the
// answer's last byte arrives when it would on the wire.
bool Relay::send_paced(const std::vector<std::uint8_t>& answer, clock::time_point start,
                       const std::atomic<bool>& stop) {
    sleep_until(start, stop);
    const auto character = std::chrono::duration_cast<clock::duration>(character_);
    for (std::size_t i = 0; i < answer.size() && !stop; ++i) {
        const auto due = start + character * static_cast<long long>(i + 1);
        if (i + 1 < answer.size()) {
            std::this_thread::sleep_until(due);
        } else {
            // The last byte decides when the answer has come: a woken thread
            // can be a fraction of a millisecond late, so it waits the last
            // stretch awake.
            std::this_thread::sleep_until(due - kWakeMargin);
            while (clock::now() < due) {
            }
        }
        if (!write_line(&answer[i], 1)) return false;
    }
    occupy(start, answer.size());
    return true;
}

}  // namespace sim
