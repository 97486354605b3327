/*
 * Asks the guard about a write, calls the driver only when there is no refusal, and turns either
 * result into a report that goes to record_ as an event and back to the caller.
 */
#include "tools/host/run/WriteDesk.h"

#include "tools/host/run/HistoryRecording.h"
#include "tools/host/run/RegisterWriter.h"

WriteReport WriteDesk::write(const WriteSource& source, const RegisterWrite& write) {
    // Taken before the guard and the driver run, so the event is dated by the request and not by
    // its end.
    const Moment asked = moment_now();
    const std::optional<std::string> refused =
        guard_.refusal(source.origin, write, WriteGuard::Clock::now());
    const WriteReport report = refused ? WriteReport{WriteOutcome::refused, *refused}
                                       : write_through_driver(transport_, write, patience_);
    // An empty record_ is allowed; the write then leaves no event.
    if (record_) record_(write_event(asked.utc_ms, moment_now().utc_ms, source, write, report));
    return report;
}

HistoryEvent write_event(std::int64_t asked_ms, std::int64_t done_ms, const WriteSource& source,
                         const RegisterWrite& write, const WriteReport& report) {
    HistoryEvent event;
    event.kind = EventKind::register_write;
    event.at_ms = asked_ms;
    // A write needs no confirming delay: it is on record once its outcome is known.
    event.confirmed_ms = done_ms;
    event.write = WriteRecord{source.text, write.address, write.values,
                              write_outcome_text(report.outcome), report.detail};
    return event;
}
