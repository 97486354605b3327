#include "tools/history/RecordCsv.h"

#include <charconv>
#include <iterator>

#include "tools/facts/FieldFacts.h"
#include "tools/history/CsvField.h"
#include "vorlan/snapshot_members.h"

namespace {

constexpr std::size_t kMaxRound = 20;      // an int64 in decimal
constexpr std::size_t kMaxResolution = 8;  // ",1 min"
constexpr std::size_t kMaxSlave = 12;      // an int in decimal, and its comma

}  // namespace

std::string csv_column_name(const SnapshotMember& member) {
    const FieldFacts* facts = facts_at(member.offset);
    if (facts == nullptr || *facts->unit == '\0') return member.key;
    return std::string(member.key) + " (" + facts->unit + ")";
}

RecordCsv::RecordCsv(Zone zone, bool slave_column)
    : times_(zone),
      values_(csv_field, MemberFormatter::Numbers::as_tools),
      slave_column_(slave_column) {
    max_row_size_ = TimeFormatter::kMaxSize + 1 + kMaxRound + 2 + kMaxResolution + kMaxSlave;
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i)
        max_row_size_ += 1 + values_.max_size(i);
}

void RecordCsv::append_header(std::string& out) const {
    if (slave_column_) out += "slave,";
    out += "time,round";
    for (const SnapshotMember& member : kSnapshotMembers) {
        out += ',';
        append_csv_field(csv_column_name(member), out);
    }
    out += ",resolution";
    out += kCsvRowEnd;
}

char* RecordCsv::write_row(const HistoryRow& row, char* out) {
    if (slave_column_) {
        out = std::to_chars(out, out + kMaxSlave, row.slave).ptr;
        *out++ = ',';
    }
    out = times_.write(row.saved_ms, out);
    *out++ = ',';
    out = std::to_chars(out, out + kMaxRound, row.round).ptr;
    for (std::size_t i = 0; i < std::size(kSnapshotMembers); ++i) {
        *out++ = ',';
        out = values_.write(i, row.record, out);
    }
    *out++ = ',';
    for (const char* c = resolution_name(row.resolution()); *c; ++c) *out++ = *c;
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

void RecordCsv::append_row(const HistoryRow& row, std::string& out) {
    const std::size_t used = out.size();
    out.resize(used + max_row_size_);
    out.resize(static_cast<std::size_t>(write_row(row, out.data() + used) - out.data()));
}
