#pragma once

#include <memory>
#include <optional>

#include "tools/console/ConsoleServer.h"
#include "tools/console/LiveView.h"
#include "tools/host/options/HostOptions.h"
#include "tools/host/run/RunObserver.h"
#include "tools/host/session/Session.h"
#include "tools/host/views/LineWatch.h"
#include "tools/host/views/LiveViewBuilder.h"

// The live console of `poll` and `simulate` (--http): after every round,
// every event and, between rounds, every second or so (for the line's state
// and the age of what is shown) the round loop's thread leaves what the view
// is made of on the board, where the server's workers make the view when a client asks for it;
// neither the line nor the round loop ever waits for a client. With
// --allow-write the console's writes go through the driver as the write
// command's do, with the checks of remote writes. Each controller on the line
// has a view of its own, made of its own rounds only, so that a dead one
// shows dead while the others go on.
class LiveConsole : public RunObserver {
public:
    explicit LiveConsole(Session& session);
    ~LiveConsole() override;

    // Nothing without --http; else serves and says where, on standard error.
    // After the session's start and before its rounds are taken, so that it
    // sees every one.
    Setup start(const HostOptions& options);

    // RunObserver
    void round_ended(const std::shared_ptr<const RoundFacts>& round) override;
    void events(const std::vector<HistoryEvent>& events, bool stored) override;
    void idle(const IdleMoment& moment) override;

private:
    // One controller's view, by its place in the line's turn order.
    struct Followed {
        explicit Followed(std::optional<int> slave) : builder(slave) {}
        std::size_t station = 0;
        LiveBoard board;
        LiveViewBuilder builder;
        line::RoundReport latest;
        LineStatus line;                // its line's state, as its views tell it
        std::int64_t published_ms = 0;  // steady
    };

    void line_events(Followed& followed, const std::vector<HistoryEvent>& events);
    void publish(Followed& followed, const Moment& at);
    Followed& of_slave(int slave);
    ConsoleServer::WriteReply write(const std::string& operand, const std::string& client);

    Session& session_;
    std::vector<std::unique_ptr<Followed>> followed_;  // by station
    std::unique_ptr<ConsoleServer> server_;
    bool observing_ = false;
};
