#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// How long a flag or a state must hold in completed rounds before its change
// is an event: a glitch on the line or a contact that bounces shows for a
// round or two and is gone again. `set` applies when a flag comes on (and to
// every change of a state), `clear` when it goes off.
struct ConfirmDelay {
    std::int64_t set_ms = 0;
    std::int64_t clear_ms = 0;

    bool operator==(const ConfirmDelay& other) const {
        return set_ms == other.set_ms && clear_ms == other.clear_ms;
    }
};

// The delay a site would pick for the member at `offset`, from its kind in the
// field facts: a fault at once, a warning or the mains (headline) after a few
// seconds, a status or a state at once.
ConfirmDelay default_confirm_delay(std::size_t offset);

// Each watched member's delay: its default unless the configuration gave one.
struct ConfirmDelays {
    bool defaults = true;  // false: every change at once, unless overridden
    std::map<std::size_t, ConfirmDelay> overrides;  // by member offset

    ConfirmDelay of(std::size_t offset) const;

    // Every change at once: what a replay of records taken without delays expects.
    static ConfirmDelays none() { return ConfirmDelays{false, {}}; }
};

// Whether a change of the member at `offset` is an event at all (an alarm
// flag, the mains, the generator, the controller or ATS state).
bool is_confirmed_member(std::size_t offset);

// Reads benchHost's "confirm": {"<signal name or slug>": {"set": s, "clear": s}}
// into `delays`; a missing "set" or "clear" keeps that side's default. Returns
// what is wrong, naming the member, or "" when all is well.
std::string read_confirm_delays(const Json::Value& member, ConfirmDelays& delays);
