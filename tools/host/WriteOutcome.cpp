#include "tools/host/WriteOutcome.h"

#include <iterator>

#include "vorlan/command_codes.h"

namespace {

struct WriteOutcomeRow {
    WriteOutcome outcome;
    const char* text;
};

// In the order of the enumeration.
constexpr WriteOutcomeRow kWriteOutcomes[] = {
    {WriteOutcome::confirmed, "confirmed"},
    {WriteOutcome::not_confirmed, "not confirmed"},
    {WriteOutcome::no_answer, "no answer"},
};
static_assert(std::size(kWriteOutcomes) == static_cast<std::size_t>(WriteOutcome::no_answer) + 1);

}  // namespace

const char* write_outcome_text(WriteOutcome outcome) {
    return kWriteOutcomes[static_cast<std::size_t>(outcome)].text;
}

WriteOutcome write_outcome_of(int code) {
    if (code == kOutcomeConfirmed) return WriteOutcome::confirmed;
    if (code == kOutcomeNotConfirmed) return WriteOutcome::not_confirmed;
    return WriteOutcome::no_answer;
}
