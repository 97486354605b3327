/*
 * Opens the IPv4 listening socket for the simulator's TCP modes and reports the port it really
 * got. On success the caller owns the descriptor and must close it.
 */
#include "tools/sim/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

int listen_tcp(const std::string& bind, int port, int& bound_port, std::string& error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The cast would cut off a port above 65535, so the caller must keep to 0-65535.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, bind.c_str(), &address.sin_addr) != 1) {
        error = "--bind " + bind + ": not an IPv4 address";
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A restarted simulator takes its port back at once.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof address;
    // getsockname overwrites address with what was bound, which is how port 0 becomes a real
    // number.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The reason is taken before close, which may change errno.
        error = bind + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    bound_port = ntohs(address.sin_port);
    return fd;
}

}  // namespace sim
