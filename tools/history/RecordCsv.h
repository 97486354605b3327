#pragma once

#include <string>
#include <vector>

#include "tools/history/HistoryStore.h"
#include "tools/history/MemberFormatter.h"
#include "tools/history/TimeText.h"

// Stored records as a CSV table: the time of the save (ISO 8601 with its
// zone), the round, one column per snapshot member under its signal name
// with the value the snapshot text shows, then the alarm flags of
// "AlertArray" as 0 and 1 under "AlertArray.<signal name>".
class RecordCsv {
public:
    explicit RecordCsv(Zone zone);

    void append_header(std::string& out) const;

    // The most bytes one row takes, whatever the record.
    std::size_t max_row_size() const { return max_row_size_; }
    // Writes the row at `out`; returns its end.
    char* write_row(const HistoryRow& row, char* out);
    void append_row(const HistoryRow& row, std::string& out);

private:
    TimeFormatter times_;
    MemberFormatter values_;
    std::vector<std::size_t> flag_offsets_;
    std::size_t max_row_size_ = 0;
};
