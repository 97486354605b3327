#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vorlan/Vorlan_Data_t.h"

// The value of one snapshot member (a row of kSnapshotMembers) of a record,
// made without the driver: a stored record has no driver behind it, and an
// export or a broker writes thousands a second. It picks texts by the
// driver's own rule (text_choice) and writes numbers as the driver's writer
// would; a test holds its snapshot text equal to the driver's over every
// member and every text a member can show.
// Texts go through the given quoting (JSON's for the snapshot line, CSV's for a
// table), numbers either as the snapshot text has them (jsoncpp's doubles,
// "27.100000381469727", "8.0") or as the tools spell them ("27.1", "8"). The
// texts a member can show are quoted once; number texts are made once per
// raw value and kept. Not for use on two threads at once.
class MemberFormatter {
public:
    using Quote = std::string (*)(std::string_view text);
    enum class Numbers { as_snapshot, as_tools };

    MemberFormatter(Quote quote, Numbers numbers);

    // The most bytes write() puts out for the member, whatever the record.
    std::size_t max_size(std::size_t member) const;
    // Writes the member's value at `out`; returns the end.
    char* write(std::size_t member, const Vorlan_Data_t& record, char* out);

private:
    const std::string& number_text(unsigned raw);
    const std::string& tenths_text(unsigned raw);

    // Per member: its texts quoted, indexed as the rule picks them.
    Numbers spelling_;
    std::vector<std::vector<std::string>> texts_;
    std::vector<std::string> numbers_;
    std::vector<std::string> tenths_;
    // What the quoting puts around a text that needs no escaping, such as the
    // stamp's digits and separators.
    std::string open_quote_;
    std::string close_quote_;
};
