#pragma once

#include <memory>
#include <optional>

#include "tools/console/ConsoleServer.h"
#include "tools/console/LiveView.h"
#include "tools/host/HostOptions.h"
#include "tools/host/LiveViewBuilder.h"
#include "tools/host/Session.h"

// The live console of `poll` and `simulate` (--http): after every round and
// every event the round loop's thread leaves what the view is made of on the
// board, where the server's workers make the view when a client asks for it;
// neither the line nor the round loop ever waits for a client. With
// --allow-write the console's writes go through the driver as the write
// command's do.
class LiveConsole {
public:
    explicit LiveConsole(Session& session);
    ~LiveConsole();

    // Nothing without --http; else serves and says where, on standard error.
    // After the session's start and before its rounds are taken, so that it
    // sees every one.
    Setup start(const HostOptions& options);

private:
    void round_ended(const RoundReport& report);
    void publish();
    ConsoleServer::WriteReply write(const std::string& operand);

    Session& session_;
    LineSettings settings_;
    LiveBoard board_;
    LiveViewBuilder builder_;
    RoundReport latest_;
    std::unique_ptr<ConsoleServer> server_;
};
