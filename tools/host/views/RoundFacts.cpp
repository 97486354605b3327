/*
 * Asks a controller for its snapshot and query values, and parses the snapshot when it is first
 * needed. document() and unreadable() share one once-flag, so whichever is called first does the
 * parsing, on any thread, and the other sees the same result. The snapshot text must therefore be
 * in place before either is called.
 */
#include "tools/host/views/RoundFacts.h"

#include <json/reader.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/line/LineTransport.h"

using line::LineTransport;
#include "vorlan/command_codes.h"
#include "vorlan/query_names.h"

value_text::Number QueryValue::number() const {
    // The 0 for a refused query is only a filler, so callers check `value` first, as text() does.
    return value ? value_text::number_of(*value, tenths) : value_text::Number{0, tenths};
}

std::string QueryValue::text() const { return value ? number().text() : refusal; }

namespace round_facts {

Counts& counts() {
    static Counts counts;
    return counts;
}

std::string ask_snapshot(LineTransport& transport) {
    ++counts().snapshots_asked;
    std::vector<char> buffer(16384);
    for (;;) {
        int retlen = 0;
        const int rc = transport.control(kSnapshotText, nullptr, 0, buffer.data(),
                                         static_cast<int>(buffer.size()), retlen);
        if (rc == 0) return std::string(buffer.data(), static_cast<std::size_t>(retlen));
        // A failure counts as a short buffer only if the length reported exceeds it: 20000 against
        // 16384 grows the buffer and asks again. Other failures give an empty string.
        if (retlen <= static_cast<int>(buffer.size())) return {};
        buffer.resize(static_cast<std::size_t>(retlen));
    }
}

std::vector<QueryValue> ask_values(const SPModbus& device) {
    std::vector<QueryValue> values;
    values.reserve(std::size(kQueryNames));
    for (const QueryName& query : kQueryNames) {
        QueryValue value{std::string(query.name), query.tenths, std::nullopt, {}};
        ++counts().values_asked;
        try {
            value.value = device.Get_Value(device.DataId(), value.name);
        } catch (const std::out_of_range& refused) {
            value.refusal = refused.what();
        }
        values.push_back(std::move(value));
    }
    return values;
}

}  // namespace round_facts

const Json::Value& RoundFacts::document() const {
    std::call_once(parsed_, [this] { parse(); });
    return document_;
}

const std::string& RoundFacts::unreadable() const {
    std::call_once(parsed_, [this] { parse(); });
    return unreadable_;
}

// On either failure document_ is left untouched and unreadable_ says why.
void RoundFacts::parse() const {
    ++round_facts::counts().snapshots_parsed;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(snapshot.data(), snapshot.data() + snapshot.size(), &parsed, &errors)) {
        unreadable_ = "snapshot is not JSON: " + errors;
        return;
    }
    if (!parsed.isObject()) {
        unreadable_ = "no snapshot yet";
        return;
    }
    document_ = std::move(parsed);
}
