#pragma once

#include <functional>
#include <string>

#include "tools/host/LineTransport.h"
#include "tools/host/Session.h"
#include "tools/host/StopSignals.h"

struct RoundTally {
    int ended = 0;
    int completed = 0;
    std::string first_failure;
};

// Takes round reports until `rounds` have ended (0: until a stop signal),
// writing the progress line of each; `shown` is called for every completed
// round. Ends early when the session's simulator goes away.
RoundTally run_rounds(Session& session, const StopSignals& signals, int rounds,
                      const std::function<void(const RoundReport&)>& shown);

// The exit status of a run of rounds; the first failure is the last line on
// standard error.
int finish(const RoundTally& tally, int rounds);
