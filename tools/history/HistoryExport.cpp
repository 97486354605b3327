#include "tools/history/HistoryExport.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/history/CsvField.h"
#include "tools/history/EventJson.h"
#include "tools/history/RecordCsv.h"
#include "tools/history/SnapshotLine.h"

namespace {

constexpr std::size_t kFlushAt = 1 << 20;
constexpr std::size_t kProgressEvery = 10'000;

// Rows go out in blocks of about a megabyte, written in place through a
// pointer; a failed write stops the export.
class Blocks {
public:
    Blocks(OutputFile& out, std::size_t max_row) : out_(out), buffer_(kFlushAt + max_row) {}

    std::string& text() { return text_; }

    // Room for one row of at most the size given at the start.
    char* row_start() { return buffer_.data() + used_; }
    bool row_end(char* end) {
        used_ = static_cast<std::size_t>(end - buffer_.data());
        return used_ < kFlushAt || flush();
    }

    // Rows of the events, made as text.
    bool flush_if_full() { return text_.size() < kFlushAt || flush(); }

    bool flush() {
        if (used_ > 0) result_ = out_.write({buffer_.data(), used_});
        if (result_.ok() && !text_.empty()) result_ = out_.write(text_);
        used_ = 0;
        text_.clear();
        return result_.ok();
    }

    const StoreResult& result() const { return result_; }

private:
    OutputFile& out_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::string text_;
    StoreResult result_;
};

template <typename WriteRow>
StoreResult export_rows(const HistoryStore& store, const TimeRange& range, Blocks& blocks,
                        const ExportProgress& progress, WriteRow write_row) {
    std::int64_t total = 0;
    if (progress) {
        const StoreResult counted = store.count_records(range, total);
        if (!counted.ok()) return counted;
    }
    if (!blocks.flush()) return blocks.result();
    std::size_t done = 0;
    const StoreResult read = store.read_records(range, [&](const HistoryRow& row) {
        if (progress && ++done % kProgressEvery == 0)
            progress(done, static_cast<std::size_t>(total));
        return blocks.row_end(write_row(row, blocks.row_start()));
    });
    if (!blocks.result().ok()) return blocks.result();
    if (!read.ok()) return read;
    if (!blocks.flush()) return blocks.result();
    if (progress) progress(done, static_cast<std::size_t>(total));
    return {};
}

// Whether the rows name their controller: a store of several does (a
// records export asks of the rows alone).
StoreResult several_controllers(const HistoryStore& store, bool& several,
                                HistoryStore::Holding holding) {
    std::vector<int> slaves;
    const StoreResult r = store.controllers(slaves, holding);
    several = slaves.size() > 1;
    return r;
}

void append_optional(const std::optional<std::int64_t>& value, std::string& out) {
    if (value) out += std::to_string(*value);
}

// "41.25": a mean over whole kW, to the hundredth.
std::string kw_text(double kw) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", kw);
    return text;
}

std::string seconds_text(std::int64_t ms) {
    std::string text = ms < 0 ? "-" : "";
    const std::int64_t magnitude = ms < 0 ? -ms : ms;
    text += std::to_string(magnitude / 1000) + ".";
    const std::string millis = std::to_string(magnitude % 1000);
    return text + std::string(3 - millis.size(), '0') + millis;
}

// A write's five columns, each with a comma before it; empty for other events.
void append_write(const std::optional<WriteRecord>& write, std::string& out) {
    if (!write) {
        out += ",,,,,";
        return;
    }
    out += ',';
    append_csv_field(write->source, out);
    out += ',' + std::to_string(write->address) + ',';
    append_csv_field(values_text(write->values), out);
    out += ',';
    append_csv_field(write->outcome, out);
    out += ',';
    append_csv_field(write->detail, out);
}

}  // namespace

StoreResult export_records_csv(const HistoryStore& store, const TimeRange& range,
                               const CsvOptions& options, OutputFile& out,
                               const ExportProgress& progress) {
    bool several = false;
    if (StoreResult r = several_controllers(store, several, HistoryStore::Holding::rows); !r.ok())
        return r;
    RecordCsv csv(options.zone, several);
    Blocks blocks(out, csv.max_row_size());
    if (options.bom) blocks.text() += kUtf8Bom;
    csv.append_header(blocks.text());
    return export_rows(store, range, blocks, progress,
                       [&](const HistoryRow& row, char* at) { return csv.write_row(row, at); });
}

StoreResult export_records_jsonl(const HistoryStore& store, const TimeRange& range, OutputFile& out,
                                 const ExportProgress& progress) {
    bool several = false;
    if (StoreResult r = several_controllers(store, several, HistoryStore::Holding::rows); !r.ok())
        return r;
    SnapshotLine line;
    constexpr std::size_t kWrapping = 64;  // {"slave":N,"round":R,"snapshot":…}
    Blocks blocks(out, line.max_size() + kWrapping);
    return export_rows(store, range, blocks, progress, [&](const HistoryRow& row, char* at) {
        if (!several) return line.write(row.record, at);
        const std::string head = "{\"slave\":" + std::to_string(row.slave) +
                                 ",\"round\":" + std::to_string(row.round) + ",\"snapshot\":";
        at = std::copy(head.begin(), head.end(), at);
        at = line.write(row.record, at) - 1;  // within, before its newline
        *at++ = '}';
        *at++ = '\n';
        return at;
    });
}

StoreResult export_events_csv(const HistoryStore& store, const TimeRange& range,
                              const CsvOptions& options, OutputFile& out) {
    bool several = false;
    if (StoreResult r = several_controllers(store, several, HistoryStore::Holding::rows_and_events);
        !r.ok())
        return r;
    Blocks blocks(out, 0);
    std::string& text = blocks.text();
    if (options.bom) text += kUtf8Bom;
    if (several) text += "slave,";
    text +=
        "time,kind,signal,from,to,from_text,to_text,length_s,running_time_counted_s,"
        "energy_counted,confirmed_time,after_line_return,write_source,write_register,"
        "write_values,write_outcome,write_detail,load_mean_kw,load_peak_kw,reached_normal,"
        "service_left_s,service_days_left,counter_s,note";
    text += kCsvRowEnd;
    const StoreResult read = store.read_events(range, [&](const HistoryEvent& event) {
        if (several && !store_event(event.kind)) text += std::to_string(event.slave);
        if (several) text += ',';
        append_iso8601(event.at_ms, options.zone, text);
        text += ',';
        text += event_kind_name(event.kind);
        text += ',';
        append_csv_field(event.signal, text);
        text += ',';
        if (event.from) text += std::to_string(*event.from);
        text += ',';
        if (event.to) text += std::to_string(*event.to);
        text += ',';
        append_csv_field(event.from_text, text);
        text += ',';
        append_csv_field(event.to_text, text);
        text += ',';
        if (event.length_ms) text += seconds_text(*event.length_ms);
        text += ',';
        append_optional(event.run_counted_s, text);
        text += ',';
        append_optional(event.energy_counted, text);
        text += ',';
        if (event.confirmed_ms) append_iso8601(*event.confirmed_ms, options.zone, text);
        text += ',';
        if (event.after_line_return) text += '1';
        append_write(event.write, text);
        text += ',';
        if (event.load_mean_kw) text += kw_text(*event.load_mean_kw);
        text += ',';
        if (event.load_peak_kw) text += kw_text(*event.load_peak_kw);
        text += ',';
        if (event.reached_normal) text += *event.reached_normal ? '1' : '0';
        text += ',';
        append_optional(event.service_left_s, text);
        text += ',';
        append_optional(event.service_days_left, text);
        text += ',';
        append_optional(event.counter_s, text);
        text += ',';
        append_csv_field(event.note, text);
        text += kCsvRowEnd;
        return blocks.flush_if_full();
    });
    if (!blocks.result().ok()) return blocks.result();
    if (!read.ok()) return read;
    blocks.flush();
    return blocks.result();
}

StoreResult export_events_jsonl(const HistoryStore& store, const TimeRange& range, Zone zone,
                                OutputFile& out) {
    bool several = false;
    if (StoreResult r = several_controllers(store, several, HistoryStore::Holding::rows_and_events);
        !r.ok())
        return r;
    Blocks blocks(out, 0);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const StoreResult read = store.read_events(range, [&](const HistoryEvent& event) {
        Json::Value line = event_json(event, zone);
        if (several && !store_event(event.kind)) line["slave"] = event.slave;
        blocks.text() += Json::writeString(builder, line);
        blocks.text() += '\n';
        return blocks.flush_if_full();
    });
    if (!blocks.result().ok()) return blocks.result();
    if (!read.ok()) return read;
    blocks.flush();
    return blocks.result();
}
