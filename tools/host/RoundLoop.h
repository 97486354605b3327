#pragma once

#include <functional>

#include "tools/host/LineTransport.h"
#include "tools/host/Session.h"
#include "tools/host/StopSignals.h"

// Takes round reports until `rounds` have ended (0: until a stop signal),
// writing the progress line of each; `shown` is called for every completed
// round. The session's statistics count every round and are shown on
// SIGUSR1 and at the end. Ends early when the session's simulator goes away.
// With a history store, each round's record goes into it and the line is
// stopped at the end. Returns the exit status (1 also when a record could not
// be stored); the first failure is then the last line on standard error.
int run_rounds(Session& session, const StopSignals& signals, int rounds,
               const std::function<void(const RoundReport&)>& shown);
