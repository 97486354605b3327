#pragma once

#include <httplib.h>

#include <mutex>
#include <set>

// The HTTP library's server with the console's hold on its connections:
// each request is read within a deadline of its own (the library bounds
// each read only), one request a connection, and stop() cuts every open
// connection so that no worker waits on a client when the host ends.
class BoundedHttpServer : public httplib::Server {
public:
    // Cuts the open connections and those still to come; then the library's stop.
    void stop_all();

private:
    bool process_and_close_socket(socket_t sock) override;
    // A connection beyond the requests in flight: 503 with Retry-After.
    static bool refuse(httplib::Stream& stream);

    std::mutex mutex_;
    std::set<socket_t> open_;
    bool stopping_ = false;
};
