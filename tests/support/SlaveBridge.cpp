#include "tests/support/SlaveBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

void make_raw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

void write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The length of the request at the front of `bytes` (FC 1, 3 and 6: 8 bytes;
// FC 16: 9 and its byte count), 0 while it is not known yet.
std::size_t request_length(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 2) return 0;
    if (bytes[1] != 16) return 8;
    return bytes.size() < 7 ? 0 : 9 + std::size_t{bytes[6]};
}

}  // namespace

SlaveBridge::SlaveBridge(const std::map<int, std::string>& served,
                         const std::map<int, std::uint64_t>& dies_after)
    : left_(dies_after) {
    char name[128];
    if (openpty(&master_, &line_, name, nullptr, nullptr) != 0) return;
    make_raw(master_);
    make_raw(line_);
    for (const auto& [slave, path] : served) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return;
        make_raw(fd);
        served_[slave] = fd;
    }
    pty_ = name;
    thread_ = std::thread(&SlaveBridge::run, this);
}

SlaveBridge::~SlaveBridge() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (const auto& [slave, fd] : served_) ::close(fd);
    if (line_ >= 0) ::close(line_);
    if (master_ >= 0) ::close(master_);
}

void SlaveBridge::run() {
    std::vector<pollfd> fds{{master_, POLLIN, 0}};
    for (const auto& [slave, fd] : served_) fds.push_back({fd, POLLIN, 0});
    // Whether `slave` gets this request.
    const auto hands_on = [this](int slave) {
        const auto left = left_.find(slave);
        if (left == left_.end()) return true;
        if (left->second == 0) return false;
        --left->second;
        return true;
    };
    std::vector<std::uint8_t> pending;
    std::uint8_t buffer[512];
    while (!stop_) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (pollfd& p : fds) {
            if (p.revents == 0) continue;
            const ssize_t n = (p.revents & POLLIN) ? ::read(p.fd, buffer, sizeof buffer) : 0;
            if (n <= 0) {
                // A simulator that went away answers no more; poll skips it.
                if (p.fd != master_) p.fd = -1;
                continue;
            }
            if (p.fd != master_) {
                write_all(master_, buffer, static_cast<std::size_t>(n));
                continue;
            }
            pending.insert(pending.end(), buffer, buffer + n);
            for (std::size_t length = request_length(pending);
                 length > 0 && pending.size() >= length; length = request_length(pending)) {
                const auto to = served_.find(pending[0]);
                if (to != served_.end() && hands_on(pending[0]))
                    write_all(to->second, pending.data(), length);
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
            }
        }
    }
}
