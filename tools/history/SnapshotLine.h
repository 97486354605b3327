#pragma once

#include <string>
#include <vector>

#include "tools/history/MemberFormatter.h"
#include "vorlan/Vorlan_Data_t.h"

// The snapshot text of a record exactly as the driver's 801 gives it once it
// has rebuilt its document from that record, "更新时间" from the record's own
// stamp: one line, members in jsoncpp's order, ended by a newline. Built
// from pieces made once with jsoncpp's own functions, because writing a
// whole document costs some 200 µs a record, too slow for a day of history.
class SnapshotLine {
public:
    SnapshotLine();

    // The most bytes one line takes, whatever the record.
    std::size_t max_size() const { return max_size_; }
    // Writes the line at `out`; returns its end.
    char* write(const Vorlan_Data_t& record, char* out);
    void append(const Vorlan_Data_t& record, std::string& out);

private:
    struct Piece {
        std::string prefix;  // `{"key":` or `,"key":`
        std::size_t member;  // the row of kSnapshotMembers; the flags for "AlertArray"
    };
    struct Flag {
        std::string when_set;  // `,"key":true`
        std::string when_clear;
        std::size_t offset;
    };

    MemberFormatter values_;
    std::vector<Piece> pieces_;
    std::vector<Flag> flags_;
    std::size_t max_size_ = 0;
};
