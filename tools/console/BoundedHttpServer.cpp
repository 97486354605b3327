#include "tools/console/BoundedHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include "tools/console/BoundedPool.h"
#include "tools/console/ConsoleBounds.h"
#include "tools/console/DeadlineStream.h"

void BoundedHttpServer::stop_all() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A read or write waiting on one of these returns at once.
        for (const socket_t sock : open_) shutdown(sock, SHUT_RDWR);
    }
    // The library's stop() does nothing until its loop has begun; closed
    // here, the loop ends however soon after its start the stop comes.
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening == INVALID_SOCKET) return;
    shutdown(listening, SHUT_RDWR);
    close(listening);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    using namespace console_bounds;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            close(sock);
            return false;
        }
        open_.insert(sock);
    }
    const auto deadline = BoundedPool::refusing() ? kRefusalDeadline : kRequestDeadline;
    DeadlineStream stream(sock, BoundedPool::accepted_at() + deadline, kIoTimeout);
    bool served = false;
    try {
        bool closed = false;
        served = process_request(stream, true, closed, nullptr);
    } catch (const std::exception&) {
        // What the library throws outside a handler (an answer it cannot
        // build) ends this connection, never the host.
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}
