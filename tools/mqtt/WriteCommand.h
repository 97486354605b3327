#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A write asked for over the broker: one holding register and its value.
// The payload is a JSON object, nothing else:
//   {"register": 40, "value": 1500}            integers from 0 to 65535
//   {"register": 40, "value": 1500, "id": "a1"} an id (1 to 64 letters, digits,
//                                                . : _ -) that the result repeats
// Any other member, a number that is not a whole one in range or not
// written as JSON writes numbers (010, +1, 1.), a duplicate key, nesting
// past 8 levels, more than 256 bytes or a retained message is refused.
struct WriteRequest {
    std::uint16_t address = 0;
    std::uint16_t value = 0;
    std::string id;  // empty when none was given
};

// How a write ended: the bench host's own outcome text, as its write
// command prints it ("confirmed", "not confirmed", "no answer", ...), or
// kWriteRefused when the host's checks turned it down, kWriteInvalid when
// the message was no write request at all.
inline constexpr char kWriteRefused[] = "refused";
inline constexpr char kWriteInvalid[] = "invalid";
// The detail of a refusal when more write messages came than wait to be read.
inline constexpr char kTooManyWriteMessages[] = "too many write messages waiting";

struct WriteResult {
    std::string outcome;
    std::string detail;  // why, for refused and invalid; what the outcome leaves out
};

inline constexpr std::size_t kWritePayloadMax = 256;

// The request in `payload`, or false with `why` said. `out.id` holds the
// message's id whenever it had a valid one, so a refusal can name it.
bool parse_write_request(std::string_view payload, WriteRequest& out, std::string& why);

// The result topic's payload: the id when there was one, the register and
// value when the request was one, the outcome, and the detail if any.
std::string write_result_payload(const WriteRequest& request, bool parsed,
                                 const WriteResult& result);
