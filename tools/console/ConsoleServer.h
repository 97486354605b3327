#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/console/HttpAddress.h"
#include "tools/console/LiveView.h"

class BoundedHttpServer;
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// The live console's HTTP server on a thread pool of its own: the page, the
// API and the metrics, each answered from the board's latest view. It is
// read-only unless a writer is given; then POST /api/write takes a register
// and a value with the write token and hands them to the writer.
class ConsoleServer {
public:
    // What a write came to: the HTTP status and the text `write` prints.
    struct WriteReply {
        int status = 200;
        std::string text;
    };
    // Takes "REGISTER=VALUE" and the client's address ("127.0.0.1:50312");
    // called on a worker, one write at a time.
    using Writer = std::function<WriteReply(const std::string& operand, const std::string& client)>;

    struct Settings {
        HttpAddress address;
        std::string page;           // the page's HTML; empty: none
        std::string history_store;  // for /api/history; empty: none
        Writer writer;              // none: read-only
        std::string token;          // what a write must carry
    };

    // One board for each controller on the line, in their turn order; a
    // request names its controller with `slave=N`, else it is the first's.
    struct Board {
        int slave = 0;  // 0: alone on the line
        const LiveBoard* board = nullptr;
    };

    ConsoleServer(const LiveBoard& board, Settings settings);
    ConsoleServer(std::vector<Board> boards, Settings settings);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Binds and starts serving; false with the reason in `error`.
    bool start(std::string& error);
    // Stops taking connections, cuts those open and waits for the workers.
    void stop();
    // The address served, with the port taken when 0 was asked for.
    const HttpAddress& address() const { return settings_.address; }
    const std::string& token() const { return settings_.token; }

private:
    void add_routes();
    // The board a request names, or the first; none (and `response` says
    // why) when it names no controller here.
    const LiveBoard* board_of(const httplib::Request& request, httplib::Response& response) const;
    std::string metrics_of_all() const;
    std::string controllers_json() const;

    std::vector<Board> boards_;
    Settings settings_;
    std::unique_ptr<BoundedHttpServer> server_;
    std::thread thread_;
    std::mutex write_mutex_;
    int listening_ = -1;  // the socket bound, as the library made it
};
