/*
 * Names write outcomes and works out which one a finished write had. write_report_of() goes by the
 * driver's code when the echo could be judged, and otherwise maps the line's fault to an outcome
 * plus detail. write_outcome_text() indexes a table by the enumerator's value, and describe()
 * joins that text with the detail.
 */
#include "tools/host/run/WriteOutcome.h"

#include <iterator>

#include "vorlan/command_codes.h"

using line::line_fault_text;
using line::LineAnswer;
using line::LineFault;

namespace {

struct WriteOutcomeRow {
    WriteOutcome outcome;
    const char* text;
};

// In the order of the enumeration.
constexpr WriteOutcomeRow kWriteOutcomes[] = {
    {WriteOutcome::confirmed, "confirmed"},   {WriteOutcome::not_confirmed, "not confirmed"},
    {WriteOutcome::exception, "exception"},   {WriteOutcome::no_answer, "no answer"},
    {WriteOutcome::bad_answer, "bad answer"}, {WriteOutcome::device_gone, "device gone"},
    {WriteOutcome::line_error, "line error"}, {WriteOutcome::not_sent, "not sent"},
    {WriteOutcome::refused, "refused"},
};
// refused must remain the last enumerator for this count, 8 + 1 = 9 rows, to cover the
// enumeration; the order of the rows is not checked.
static_assert(std::size(kWriteOutcomes) == static_cast<std::size_t>(WriteOutcome::refused) + 1);

}  // namespace

const char* write_outcome_text(WriteOutcome outcome) {
    return kWriteOutcomes[static_cast<std::size_t>(outcome)].text;
}

std::string WriteReport::describe() const {
    std::string text = write_outcome_text(outcome);
    // An exception's detail begins with its code, so a space is enough: "exception 2: Illegal data
    // address". Other details follow a colon.
    return detail.empty() ? text
                          : text + (outcome == WriteOutcome::exception ? " " : ": ") + detail;
}

WriteReport write_report_of(int driver_code, const LineAnswer& answer, bool single) {
    if (driver_code == kOutcomeConfirmed) return {WriteOutcome::confirmed, {}};
    if (driver_code == kOutcomeNotConfirmed) {
        // A single write's answer echoes the value, a multiple write's the quantity.
        const std::size_t at = single ? 0 : 1;
        // A short answer has no element to quote, so the detail stays empty instead of reading
        // past the end.
        if (answer.registers.size() <= at) return {WriteOutcome::not_confirmed, {}};
        return {WriteOutcome::not_confirmed,
                std::to_string(answer.registers[at]) + (single ? " echoed" : " registers echoed")};
    }
    // No default label, so a compiler can warn when a LineFault enumerator has no case; the return
    // after the switch covers values outside the list.
    switch (answer.fault) {
        case LineFault::exception:
            return {WriteOutcome::exception,
                    std::to_string(answer.exception_code) + ": " + answer.detail};
        case LineFault::timeout:
        case LineFault::none:  // answered, yet the driver had stopped waiting for it
            return {WriteOutcome::no_answer, {}};
        case LineFault::bad_crc:
            return {WriteOutcome::bad_answer, line_fault_text(answer.fault)};
        case LineFault::bad_frame:
            return {WriteOutcome::bad_answer, answer.detail};
        case LineFault::device_gone:
            return {WriteOutcome::device_gone, answer.detail};
        case LineFault::connection_refused:
        case LineFault::connection_reset:
        case LineFault::peer_silent:
            return {WriteOutcome::device_gone,
                    std::string(line_fault_text(answer.fault)) + ": " + answer.detail};
        case LineFault::line_error:
            return {WriteOutcome::line_error, answer.detail};
    }
    return {WriteOutcome::line_error, answer.detail};
}
