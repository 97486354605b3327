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
// command's do, with the checks of remote writes.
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
    void line_events(const std::vector<HistoryEvent>& events);
    void publish(const Moment& at);
    ConsoleServer::WriteReply write(const std::string& operand, const std::string& client);

    Session& session_;
    LiveBoard board_;
    LiveViewBuilder builder_;
    line::RoundReport latest_;
    LineStatus line_;                // the line's state, as every view tells it
    std::int64_t published_ms_ = 0;  // steady
    std::unique_ptr<ConsoleServer> server_;
    bool observing_ = false;
};
