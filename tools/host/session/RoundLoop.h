#pragma once

#include <functional>
#include <string>

#include "tools/host/run/StopSignals.h"
#include "tools/host/session/Session.h"
#include "tools/host/views/ProgressLine.h"
#include "tools/host/views/RoundFacts.h"
#include "tools/line/LineTransport.h"

// Takes round reports until `rounds` have ended (0: until a stop signal),
// makes each round's facts once (Session::facts_of) and tells them to the
// session's observers (the history first, the console, the broker), writing
// each round's line on standard error (`line`; the progress line unless told
// otherwise); `shown` is called for every completed round. The session's
// statistics count every round and are shown on SIGUSR1 and at the end. Ends
// early when the session's simulator goes away. With a history store, the
// line is stopped at the end before the last records are stored. Returns the
// exit status (1 also when a record could not be stored); the first failure
// is then the last line on standard error.
using RoundLine = std::function<std::string(const RoundFacts&)>;
int run_rounds(
    Session& session, const StopSignals& signals, int rounds,
    const std::function<void(const RoundFacts&)>& shown,
    const RoundLine& line = [](const RoundFacts& round) { return progress_line(round.report); });

// run_rounds with what `poll` and `simulate` show: with --compact one line a
// round on standard error and the table of the last round; with --json each
// completed round's snapshot text; else each completed round's table.
int run_and_show_rounds(Session& session, const StopSignals& signals, const HostOptions& options);
