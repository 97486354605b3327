#include "tools/console/ConsoleServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tools/console/BoundedHttpServer.h"
#include "tools/console/BoundedPool.h"
#include "tools/console/ConsoleBounds.h"
#include "tools/console/FormCheck.h"
#include "tools/console/HistoryLines.h"
#include "tools/console/HostCheck.h"
#include "tools/console/MetricsMerge.h"
#include "tools/console/WriteToken.h"

namespace {

using namespace console_bounds;

// Pieces of a history answer as they go to the socket.
constexpr std::size_t kHistoryPiece = 64 * 1024;

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";

void answer_text(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", kText);
}

// Whether a request names a page of ours as its origin: a browser sends
// Origin with every POST, and a page of another site cannot hide its own.
bool same_origin(const httplib::Request& request) {
    if (!request.has_header("Origin")) return true;
    const std::string origin = request.get_header_value("Origin");
    return origin == "http://" + request.get_header_value("Host");
}

}  // namespace

ConsoleServer::ConsoleServer(const LiveBoard& board, Settings settings)
    : ConsoleServer(std::vector<Board>{{0, &board}}, std::move(settings)) {}

ConsoleServer::ConsoleServer(std::vector<Board> boards, Settings settings)
    : boards_(std::move(boards)),
      settings_(std::move(settings)),
      server_(std::make_unique<BoundedHttpServer>()) {}

const LiveBoard* ConsoleServer::board_of(const httplib::Request& request,
                                         httplib::Response& response) const {
    if (!request.has_param("slave")) return boards_.front().board;
    const std::string text = request.get_param_value("slave");
    for (const Board& b : boards_)
        if (std::to_string(b.slave) == text) return b.board;
    std::string known;
    for (const Board& b : boards_) known += (known.empty() ? "" : ", ") + std::to_string(b.slave);
    answer_text(response, 404, "no controller at slave '" + text + "' here: give " + known);
    return nullptr;
}

// Every controller's series under one header a family, as the format wants
// them; a controller that has not been shown yet adds nothing.
std::string ConsoleServer::metrics_of_all() const {
    std::vector<std::shared_ptr<const LiveView>> views;  // kept while their text is read
    std::vector<std::string_view> texts;
    for (const Board& b : boards_) {
        views.push_back(b.board->latest());
        texts.push_back(views.back()->metrics);
    }
    return merged_metrics(texts);
}

std::string ConsoleServer::controllers_json() const {
    std::string out = "{\"controllers\":[";
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        const std::shared_ptr<const LiveView> view = boards_[i].board->latest();
        if (i > 0) out += ",";
        out += !view->tile_json.empty()
                   ? view->tile_json
                   : "{\"slave\":" + std::to_string(boards_[i].slave) +
                         ",\"state\":\"waiting\",\"text\":\"Line: waiting for the first "
                         "round\",\"round\":0}";
    }
    return out + "]}";
}

ConsoleServer::~ConsoleServer() { stop(); }

bool ConsoleServer::start(std::string& error) {
    server_->new_task_queue = [] {
        return new BoundedPool(kWorkers, kInFlight, kRefusers, kRefusalsQueued);
    };
    // One request a connection, said in the answer ("Connection: close"), so
    // that an idle client never holds a worker and a browser never reuses a
    // connection that is gone.
    server_->set_keep_alive_max_count(1);
    // The library's default adds SO_REUSEPORT, with which a second process
    // could bind the same port and take a share of the requests.
    server_->set_socket_options([this](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_ = socket;
    });
    const auto seconds = static_cast<time_t>(kIoTimeout.count());
    server_->set_read_timeout(seconds, 0);
    server_->set_write_timeout(seconds, 0);
    server_->set_payload_max_length(kMaxBody);
    add_routes();

    HttpAddress& address = settings_.address;
    const HttpAddress asked = address;
    errno = 0;
    const bool bound = asked.port == 0 ? (address.port = server_->bind_to_any_port(asked.host)) > 0
                                       : server_->bind_to_port(asked.host, asked.port);
    // The library listens with a backlog of a few; a burst of clients is held
    // by the kernel instead while the workers are taken (listen again sets it).
    if (!bound || ::listen(listening_, kBacklog) != 0) {
        const int reason = errno;
        address = asked;
        error = "cannot listen on " + asked.authority() + ": " +
                (reason != 0 ? std::strerror(reason) : "the address cannot be bound");
        return false;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void ConsoleServer::stop() {
    if (!thread_.joinable()) return;
    server_->stop_all();
    thread_.join();
}

void ConsoleServer::add_routes() {
    httplib::Server& s = *server_;
    s.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_header("X-Content-Type-Options", "nosniff");
        using Outcome = httplib::Server::HandlerResponse;
        if (!host_allowed(request.get_header_value("Host"), settings_.address)) {
            answer_text(response, 421, "this console answers to " + settings_.address.authority());
            return Outcome::Handled;
        }
        // The library would serve the body once for each range asked for;
        // every answer here is small or streamed, and one range is enough.
        if (request.ranges.size() > 1) {
            response.status = 416;
            response.set_header("X-Refused", "more than one range");
            return Outcome::Handled;
        }
        return Outcome::Unhandled;
    });

    // Each GET hands out one body of the latest view.
    struct Body {
        const char* path;
        std::string LiveView::*member;
        const char* type;
    };
    static const Body kBodies[] = {
        {"/api/snapshot", &LiveView::snapshot, kJson},
        {"/api/values", &LiveView::values_json, kJson},
        {"/api/stats", &LiveView::stats_json, kJson},
        {"/api/events", &LiveView::events_json, kJson},
        {"/api/live", &LiveView::page_json, kJson},
        {"/api/trend", &LiveView::trend_json, kJson},
        {"/metrics", &LiveView::metrics, "text/plain; version=0.0.4; charset=utf-8"},
    };
    for (const Body& body : kBodies) {
        s.Get(body.path,
              [this, &body](const httplib::Request& request, httplib::Response& response) {
                  const LiveBoard* board = board_of(request, response);
                  if (board == nullptr) return;
                  const std::shared_ptr<const LiveView> view = board->latest();
                  // Of several controllers, the metrics tell a dead one's too,
                  // and without slave= they are all of theirs.
                  if (body.member == &LiveView::metrics && boards_.size() > 1) {
                      const std::string text =
                          request.has_param("slave") ? view->metrics : metrics_of_all();
                      if (text.empty()) return answer_text(response, 503, "no round has ended yet");
                      response.set_header("X-Round", std::to_string(view->round));
                      return response.set_content(text, body.type);
                  }
                  // The page's view of one of several is shown from the controller's
                  // first round on, so that a dead one is seen dead, not absent.
                  const bool shown = body.member == &LiveView::page_json && boards_.size() > 1 &&
                                     !view->page_json.empty();
                  if (view->round == 0 && !shown)
                      return answer_text(response, 503, "no round has completed yet");
                  response.set_header("X-Round", std::to_string(view->round));
                  if (settings_.writer) response.set_header("X-Writable", "1");
                  response.set_content(view.get()->*body.member, body.type);
              });
    }

    // A tile for each controller: its line's state and the age of its last round.
    s.Get("/api/controllers", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(controllers_json(), kJson);
    });

    s.Get("/api/history", [this](const httplib::Request& request, httplib::Response& response) {
        if (const std::string problem = form_problem(request.params, {"from", "to", "slave"});
            !problem.empty())
            return answer_text(response, 400, problem);
        const auto end = [&](const char* name) -> std::optional<std::string> {
            const std::string text = request.get_param_value(name);
            return text.empty() ? std::nullopt : std::optional<std::string>(text);
        };
        auto query = std::make_shared<HistoryQuery>(
            open_history(settings_.history_store, end("from"), end("to"), kMaxHistoryLines,
                         request.has_param("slave")
                             ? std::optional<std::string>(request.get_param_value("slave"))
                             : std::nullopt));
        if (query->status != 200) return answer_text(response, query->status, query->error);
        if (query->slave) response.set_header("X-Slave", std::to_string(*query->slave));
        if (query->cut) response.set_header("X-Cut", std::to_string(kMaxHistoryLines));
        response.set_header("X-Resolution", query->resolutions);
        response.status = 200;
        response.set_chunked_content_provider(
            "application/jsonl; charset=utf-8", [query](std::size_t, httplib::DataSink& sink) {
                const bool whole = write_history(*query, kMaxHistoryLines, kHistoryPiece,
                                                 [&](const std::string& piece) {
                                                     return sink.write(piece.data(), piece.size());
                                                 });
                // Cut short, the answer ends without its last chunk: the
                // client sees that it is not whole.
                if (whole) sink.done();
                return whole;
            });
    });

    if (!settings_.page.empty()) {
        s.Get("/", [this](const httplib::Request&, httplib::Response& response) {
            // Scripts and styles are inline; nothing else may load, and no
            // other site may frame the page to lure clicks onto its form.
            response.set_header("Content-Security-Policy",
                                "default-src 'none'; script-src 'unsafe-inline'; "
                                "style-src 'unsafe-inline'; img-src data:; connect-src 'self'; "
                                "form-action 'self'; frame-ancestors 'none'");
            response.set_header("X-Frame-Options", "DENY");
            response.set_content(settings_.page, "text/html; charset=utf-8");
        });
    }

    s.Post("/api/write", [this](const httplib::Request& request, httplib::Response& response) {
        if (!settings_.writer)
            return answer_text(response, 403, "read-only: start with --allow-write to write");
        if (!same_origin(request)) return answer_text(response, 403, "a write from another site");
        if (!token_matches(request.get_header_value("X-Write-Token"), settings_.token))
            return answer_text(response, 403, "a write needs the token printed at start");
        if (const std::string problem = form_problem(request.params, {"register", "value"});
            !problem.empty())
            return answer_text(response, 400, problem);
        const std::string reg = request.get_param_value("register");
        const std::string value = request.get_param_value("value");
        if (reg.empty() || value.empty())
            return answer_text(response, 400, "give register and value");
        std::unique_lock<std::mutex> one_at_a_time(write_mutex_, std::try_to_lock);
        if (!one_at_a_time.owns_lock())
            return answer_text(response, 409, "another write is going on");
        const WriteReply reply = settings_.writer(
            reg + "=" + value, request.remote_addr + ":" + std::to_string(request.remote_port));
        answer_text(response, reply.status, reply.text);
    });
}
