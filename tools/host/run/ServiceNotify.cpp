/*
 * Takes the service manager's socket and watchdog settings out of the environment once, then sends
 * it state lines as datagrams. start() configures the single object that get() hands out; without
 * a usable socket fd_ stays -1 and send() returns at once, so callers need no check of their own.
 * ready(), status(), stopping() and keep_alive() build messages for send(), where send_mutex_
 * keeps the sending threads apart.
 */
#include "tools/host/run/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/host/views/Console.h"

namespace {

// A whole positive decimal number, or nothing.
std::optional<unsigned long long> whole_number(const char* text) {
    // strtoull would skip blanks and turn "-1" into a huge number, so the first character must be
    // a digit.
    if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value == 0) return std::nullopt;
    return value;
}

}  // namespace

ServiceNotify& ServiceNotify::start() {
    ServiceNotify& notify = get();
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    // Copied before the unsetenv calls below, which may invalidate what getenv returned.
    const std::string path = socket_path == nullptr ? "" : socket_path;
    const auto usec = whole_number(std::getenv("WATCHDOG_USEC"));
    const auto pid = whole_number(std::getenv("WATCHDOG_PID"));
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    // An address that does not fit sockaddr_un, or is neither a path nor
    // abstract, is no socket we can reach.
    if (path.size() < 2 || path.size() >= sizeof(sockaddr_un::sun_path) ||
        (path[0] != '/' && path[0] != '@'))
        return notify;
    notify.fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify.fd_ < 0) {
        say(std::string("vorlan-host: cannot tell the service manager: ") + std::strerror(errno));
        return notify;
    }
    notify.address_ = path;
    if (notify.address_[0] == '@') notify.address_[0] = '\0';
    // With WATCHDOG_USEC=30000000 the keep-alive is due every 15 s.
    if (usec && (!pid || *pid == static_cast<unsigned long long>(getpid())))
        notify.keep_alive_every_ = std::chrono::microseconds(*usec / 2);
    return notify;
}

ServiceNotify& ServiceNotify::get() {
    static ServiceNotify* notify = new ServiceNotify;  // the signal thread outlives main
    return *notify;
}

ServiceNotify::~ServiceNotify() {
    if (fd_ >= 0) close(fd_);
}

void ServiceNotify::send(const std::string& message) {
    if (fd_ < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An open fd_ implies that start() stored an address of at least 2 bytes that fits sun_path
    // with a byte to spare.
    std::memcpy(address.sun_path, address_.data(), address_.size());
    // An abstract name is exactly its bytes: no terminating zero counts.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() +
                                               (address_[0] == '\0' ? 0 : 1));
    std::lock_guard<std::mutex> lock(send_mutex_);
    // A service manager that is gone or busy must never hold the host up.
    sendto(fd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&address), length);
}

void ServiceNotify::ready(const std::string& status) {
    // Counts the first half period from here. No lock guards last_keep_alive_, so ready() and
    // keep_alive() belong on one thread.
    last_keep_alive_ = std::chrono::steady_clock::now();
    send("READY=1\nSTATUS=" + status);
}

void ServiceNotify::status(const std::string& status) { send("STATUS=" + status); }

void ServiceNotify::stopping() {
    // exchange lets just the first caller through, whichever thread it is on.
    if (!stopping_sent_.exchange(true)) send("STOPPING=1");
}

void ServiceNotify::keep_alive() {
    if (!keep_alive_every_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_keep_alive_ < *keep_alive_every_) return;
    last_keep_alive_ = now;
    send("WATCHDOG=1");
}
