#include "tools/history/RecordCsv.h"

#include <iterator>

#include "tools/history/CsvField.h"
#include "vorlan/record_fields.h"
#include "vorlan/snapshot_members.h"

RecordCsv::RecordCsv(Zone zone) : zone_(zone), values_(csv_field) {
    for (const SnapshotMember& member : kSnapshotMembers)
        if (member.rule == SnapshotRule::alarm) flag_offsets_.push_back(member.offset);
}

void RecordCsv::append_header(std::string& out) const {
    out += "time,round";
    for (const SnapshotMember& member : kSnapshotMembers) {
        out += ',';
        append_csv_field(member.key, out);
    }
    for (const SnapshotMember& member : kSnapshotMembers) {
        if (member.rule != SnapshotRule::alarm) continue;
        out += ',';
        append_csv_field(std::string(snapshot_text::alert_array) + "." + member.key, out);
    }
    out += kCsvRowEnd;
}

void RecordCsv::append_row(const HistoryRow& row, std::string& out) {
    append_iso8601(row.saved_ms, zone_, out);
    out += ',';
    out += std::to_string(row.round);
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
        out += ',';
        values_.append(i, row.record, out);
    }
    for (const std::size_t offset : flag_offsets_) {
        out += ',';
        out += record_byte(row.record, offset) != 0 ? '1' : '0';
    }
    out += kCsvRowEnd;
}
