#include "tools/host/WriteOutcome.h"

#include "vorlan/command_codes.h"

const char* write_outcome_text(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::confirmed:
            return "confirmed";
        case WriteOutcome::not_confirmed:
            return "not confirmed";
        case WriteOutcome::no_answer:
            return "no answer";
    }
    return "?";
}

WriteOutcome write_outcome_of(int code) {
    if (code == kOutcomeConfirmed) return WriteOutcome::confirmed;
    if (code == kOutcomeNotConfirmed) return WriteOutcome::not_confirmed;
    return WriteOutcome::no_answer;
}
