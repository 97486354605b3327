#pragma once

#include <string>
#include <vector>

#include "tools/history/HistoryStore.h"
#include "tools/history/MemberFormatter.h"
#include "tools/history/TimeText.h"
#include "vorlan/snapshot_members.h"

// Stored records as a CSV table: the time of the save (ISO 8601 with its
// zone), the round, one column per snapshot member under its signal name and
// unit ("电池电压 (V)"):
// texts as the snapshot text shows them, numbers as the tools spell them
// (tenths with one decimal, whole numbers without). Each flag is one column,
// with its text; the snapshot's "AlertArray" repeats them and is left out.
// The last column is the row's resolution: "raw" for a record as saved, "1
// min" or "1 h" for a thinned window, shown as its last record. Of a store
// of several controllers, the first column is the row's slave address.
// A member's column: its signal name, and its unit in brackets when it has one.
std::string csv_column_name(const SnapshotMember& member);

class RecordCsv {
public:
    explicit RecordCsv(Zone zone, bool slave_column = false);

    void append_header(std::string& out) const;

    // The most bytes one row takes, whatever the record.
    std::size_t max_row_size() const { return max_row_size_; }
    // Writes the row at `out`; returns its end.
    char* write_row(const HistoryRow& row, char* out);
    void append_row(const HistoryRow& row, std::string& out);

private:
    TimeFormatter times_;
    MemberFormatter values_;
    bool slave_column_ = false;
    std::size_t max_row_size_ = 0;
};
