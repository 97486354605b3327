/*
 * Makes, connects, flushes and judges the libmodbus context that carries the frames, for a serial
 * device or a TCP peer. open() builds and configures the context and then hands it to reconnect(),
 * which also brings back a lost link later. There libmodbus opens a serial device itself and the
 * lock follows, while for both TCP kinds connect_tcp() makes the socket and the context merely
 * receives it. Failures come back as a text in `error` and a kind in `fault`.
 */
#include "tools/line/LineLink.h"

#include <fcntl.h>
#include <modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

#include "tools/common/ExclusiveUse.h"
#include "tools/line/ResponseTimeout.h"

namespace line {

namespace line_link {
namespace {

// A write to a connection that the peer has closed must fail with EPIPE,
// which names the fault, rather than end the host: libmodbus's RTU backend
// writes with write(), not with send(MSG_NOSIGNAL).
void keep_broken_pipes_quiet() {
    struct sigaction current {};
    // Only the default action, which ends the process, is replaced; a handler the host has
    // installed stays. A repeated call changes nothing.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGPIPE, SIG_IGN);
}

// A socket connected to `settings.device` within the response timeout; -1
// with `error` and `fault`.
int connect_tcp(const LineSettings& settings, std::string& error, LineFault& fault) {
    std::string host;
    int port = 0;
    // Stands for a malformed address or a failed name lookup; a failed connection sets its own
    // kind further down.
    fault = LineFault::line_error;
    if (!split_address(settings.device, host, port)) {
        error = settings.device + ": not HOST:PORT";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0) {
        error = settings.device + ": " + ::gai_strerror(rc);
        return -1;
    }
    const auto timeout = settings.response_timeout.value_or(default_response_timeout(settings));
    int fd = -1;
    int failure = 0;
    // Tries the addresses in the resolver's order until one connects. Each gets the whole timeout,
    // so a name with two silent addresses and a timeout of 500 ms can take a second.
    for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        // Non-blocking, so that connect() returns with EINPROGRESS and poll() can bound the wait.
        fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      at->ai_protocol);
        if (fd < 0) {
            failure = errno;
            continue;
        }
        int rc = ::connect(fd, at->ai_addr, at->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
            if (rc == 0) {
                errno = ETIMEDOUT;
                rc = -1;
            } else if (rc > 0) {
                // A socket turns writable when its connection has failed too; SO_ERROR tells which
                // it was.
                int so_error = 0;
                socklen_t length = sizeof so_error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
                errno = so_error;
                rc = so_error == 0 ? 0 : -1;
            }
        }
        if (rc != 0) {
            // Kept before close(), which may change errno. Each failure overwrites the one before,
            // so the last address tried is the one reported.
            failure = errno;
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        fault = failure == ETIMEDOUT ? LineFault::peer_silent : fault_of(settings.link, failure);
        error = settings.device + ": " +
                (failure == ETIMEDOUT ? "no answer to the connection within " +
                                            std::to_string(timeout.count()) + " ms"
                                      : std::string(std::strerror(failure)));
        return -1;
    }
    // libmodbus waits with select() and then reads: the socket may block.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Each request leaves at once, in one segment where it fits.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

bool split_address(const std::string& text, std::string& host, int& port) {
    // The last colon parts off the port, so an IPv6 host keeps its own colons: [::1]:502 gives ::1
    // and 502.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    // [::1]:502
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    // The whole rest must be the number: "502x" stops before the end, and 0 or 70000 falls outside
    // the range. `host` and `port` may already be overwritten when this returns false.
    return ec == std::errc() && end == last && first != last && port >= 1 && port <= 65535;
}

bool reconnect(modbus_t* ctx, const LineSettings& settings, std::string& error, LineFault& fault) {
    if (settings.link == LineLink::serial) {
        fault = LineFault::device_gone;
        if (modbus_connect(ctx) == -1) {
            error = settings.device + ": " + modbus_strerror(errno);
            return false;
        }
        // The lock needs the open descriptor, so it comes second. If it is refused the device is
        // closed again, the context stays usable for another try, and `fault` remains device_gone.
        error = lock_exclusively(modbus_get_socket(ctx), settings.device);
        if (error.empty()) return true;
        modbus_close(ctx);
        return false;
    }
    keep_broken_pipes_quiet();
    const int fd = connect_tcp(settings, error, fault);
    if (fd < 0) return false;
    // From here modbus_close() on the context closes this socket. The call only stores the
    // descriptor; it does not close one stored before.
    modbus_set_socket(ctx, fd);
    return true;
}

ModbusPtr open(const LineSettings& settings, std::string& error, LineFault& fault) {
    fault = LineFault::line_error;
    // The RTU backend keeps its speed and framing even on a socket: they
    // set nothing there, but its timing of a character follows them.
    modbus_t* ctx = settings.link == LineLink::modbus_tcp
                        ? modbus_new_tcp(nullptr, 0)
                        : modbus_new_rtu(settings.device.c_str(), settings.baud, settings.parity,
                                         settings.data_bits, settings.stop_bits);
    if (ctx == nullptr) {
        error = settings.device + ": " + modbus_strerror(errno);
        return nullptr;
    }
    // Owned before anything else can fail, so that the early returns below free the context.
    ModbusPtr owned(ctx);
    // libmodbus takes seconds and microseconds apart: 1500 ms become 1 and 500000, the default 100
    // ms become 0 and 100000.
    const auto ms = settings.byte_timeout.count();
    if (modbus_set_slave(ctx, settings.slave) == -1 ||
        modbus_set_byte_timeout(ctx, static_cast<std::uint32_t>(ms / 1000),
                                static_cast<std::uint32_t>(ms % 1000 * 1000)) == -1) {
        error = settings.device + ": " + modbus_strerror(errno);
        return nullptr;
    }
    if (!reconnect(ctx, settings, error, fault)) return nullptr;
    return owned;
}

int flush(modbus_t* ctx, LineLink link) {
    if (link != LineLink::rtu_over_tcp) return modbus_flush(ctx);
    // The RTU backend flushes with tcflush(), which a socket refuses.
    const int fd = modbus_get_socket(ctx);
    int flushed = 0;
    std::uint8_t buffer[256];
    for (;;) {
        // The socket blocks, so MSG_DONTWAIT is what ends the loop once nothing is left. With 300
        // bytes waiting it reads 256, then 44, then fails with EAGAIN, and 300 is returned. The
        // peer's end of stream or an error ends it the same way.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return flushed;
        flushed += static_cast<int>(n);
    }
}

LineFault fault_of(LineLink link, int error) {
    // The cases below concern connections, so a serial device's errno goes straight to the common
    // mapping. connect_tcp() settles ETIMEDOUT as peer_silent before it would ask here.
    if (link == LineLink::serial) return line_fault_of_errno(error);
    switch (error) {
        case ECONNREFUSED:
            return LineFault::connection_refused;
        case ECONNRESET:  // also libmodbus's word for the peer's end of the stream
        case EPIPE:
        case ENOTCONN:
        case ECONNABORTED:
        case EBADF:
            return LineFault::connection_reset;
        default:
            return line_fault_of_errno(error);
    }
}

}  // namespace line_link

}  // namespace line
