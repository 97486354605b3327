#pragma once

#include <chrono>
#include <functional>

#include "tools/history/HistoryEvent.h"
#include "tools/host/run/WriteGuard.h"
#include "tools/host/run/WriteOperands.h"
#include "tools/host/run/WriteOutcome.h"
#include "tools/line/LineTransport.h"

// The one way a write reaches the controller, from the command line, the
// console or the broker: judged by the guard, carried out through the
// driver when it passes, and put on record as an event either way.
class WriteDesk {
public:
    // Takes each write's event; called on the writing thread.
    using Record = std::function<void(HistoryEvent)>;

    WriteDesk(line::LineTransport& transport, std::chrono::milliseconds patience,
              const WriteGuard& guard, Record record)
        : transport_(transport), patience_(patience), guard_(guard), record_(std::move(record)) {}

    // One write at a time per caller; the line takes them in turn.
    WriteReport write(const WriteSource& source, const RegisterWrite& write);

private:
    line::LineTransport& transport_;
    const std::chrono::milliseconds patience_;
    const WriteGuard& guard_;
    const Record record_;
};

// A write's event: asked at `asked_ms`, its outcome known at `done_ms`.
HistoryEvent write_event(std::int64_t asked_ms, std::int64_t done_ms, const WriteSource& source,
                         const RegisterWrite& write, const WriteReport& report);
