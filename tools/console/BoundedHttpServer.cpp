#include "tools/console/BoundedHttpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tools/console/BoundedPool.h"
#include "tools/console/ConsoleBounds.h"
#include "tools/console/DeadlineStream.h"

namespace {

// What a connection beyond the requests in flight is told, whatever it asked.
std::string refusal() {
    using namespace console_bounds;
    const std::string why = "the console is busy: " + std::to_string(kInFlight) +
                            " requests are in flight; come back in a moment\n";
    return "HTTP/1.1 503 Service Unavailable\r\n"
           "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Retry-After: " +
           std::to_string(kRetryAfterSeconds) +
           "\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(why.size()) +
           "\r\n"
           "Connection: close\r\n"
           "\r\n" +
           why;
}

}  // namespace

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
    const bool refusing = BoundedPool::refusing();
    const auto deadline = refusing ? kRefusalDeadline : kRequestDeadline;
    DeadlineStream stream(sock, BoundedPool::accepted_at() + deadline, kIoTimeout);
    bool served = false;
    if (refusing) {
        served = refuse(stream);
    } else {
        try {
            bool closed = false;
            served = process_request(stream, true, closed, nullptr);
        } catch (const std::exception&) {
            // What the library throws outside a handler (an answer it cannot
            // build) ends this connection, never the host.
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return served;
}

bool BoundedHttpServer::refuse(httplib::Stream& stream) {
    // The request's head is read, as far as it comes by the deadline, so that
    // the connection is not reset under the answer for what was left unread;
    // the answer goes whether it came or not: a client late with its request,
    // or sending none, is told to come back all the same.
    constexpr std::size_t kHeadMax = 16 * 1024;
    std::string head;
    char buffer[2048];
    while (head.size() < kHeadMax && head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = stream.read(buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string answer = refusal();
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = stream.write(answer.data() + sent, answer.size() - sent);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}
