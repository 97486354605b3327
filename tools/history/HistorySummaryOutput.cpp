#include "tools/history/HistorySummaryOutput.h"

#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/common/ValueText.h"
#include "tools/facts/FieldFacts.h"
#include "tools/history/CsvField.h"

namespace {

std::string whole(std::int64_t n) { return std::to_string(n); }
// Durations in whole seconds, to the nearest.
std::string seconds(std::int64_t ms) { return std::to_string((ms + 500) / 1000); }

std::string anomalies_text(const PeriodSummary& p) {
    std::string text;
    for (std::size_t c = 0; c < kSummaryCounters; ++c)
        for (const CounterAnomaly a : {CounterAnomaly::went_back, CounterAnomaly::wrapped}) {
            const std::int64_t n = p.anomalies[c][static_cast<std::size_t>(a)];
            if (n == 0) continue;
            if (!text.empty()) text += "; ";
            text += std::string(summary_counter_name(static_cast<SummaryCounter>(c))) + " " +
                    counter_anomaly_name(a) + (n > 1 ? " (" + whole(n) + ")" : "");
        }
    return text;
}

struct AlarmTotals {
    std::int64_t sets = 0, ms = 0;
};
AlarmTotals alarm_totals(const PeriodSummary& p) {
    AlarmTotals t;
    for (const auto& [offset, time] : p.alarms) t.sets += time.sets, t.ms += time.ms;
    return t;
}

// One column of the period table: its header (the unit in brackets), its JSON key and its text.
struct Column {
    const char* header;
    const char* key;
    std::function<std::string(const PeriodSummary&)> text;
    bool number;  // a JSON number when set, else a string
};

const std::vector<Column>& columns() {
    static const std::vector<Column> kColumns = {
        {"records", "records", [](const PeriodSummary& p) { return whole(p.records); }, true},
        {"rounds broken", "rounds_broken",
         [](const PeriodSummary& p) { return whole(p.rounds_broken); }, true},
        {"host restarts", "host_restarts",
         [](const PeriodSummary& p) { return whole(p.host_restarts); }, true},
        {"run time (s)", "run_time_s",
         [](const PeriodSummary& p) {
             return whole(p.advance[static_cast<std::size_t>(SummaryCounter::run_time)]);
         },
         true},
        {"starts", "starts",
         [](const PeriodSummary& p) {
             return whole(p.advance[static_cast<std::size_t>(SummaryCounter::starts)]);
         },
         true},
        {"energy (kWh)", "energy_kwh",
         [](const PeriodSummary& p) {
             return whole(p.advance[static_cast<std::size_t>(SummaryCounter::energy)]);
         },
         true},
        {"outages", "outages", [](const PeriodSummary& p) { return whole(p.outages.sets); }, true},
        {"outage time (s)", "outage_s",
         [](const PeriodSummary& p) { return seconds(p.outages.ms); }, true},
        {"longest outage (s)", "longest_outage_s",
         [](const PeriodSummary& p) { return seconds(p.longest_outage_ms); }, true},
        {"gen on load (s)", "gen_on_load_s",
         [](const PeriodSummary& p) { return seconds(p.gen_on_load.ms); }, true},
        {"alarms set", "alarms_set",
         [](const PeriodSummary& p) { return whole(alarm_totals(p).sets); }, true},
        {"alarm time (s)", "alarm_s",
         [](const PeriodSummary& p) { return seconds(alarm_totals(p).ms); }, true},
        {"lowest battery (V)", "lowest_battery_v",
         [](const PeriodSummary& p) {
             return p.lowest_battery ? value_text::tenths(*p.lowest_battery) : std::string();
         },
         true},
        {"counter anomalies", "counter_anomalies", anomalies_text, false},
    };
    return kColumns;
}

const char* period_header(SummaryPeriod period) {
    return period == SummaryPeriod::day ? "day" : "month";
}

// The flags set or on in any period, in the snapshot's order.
std::vector<std::size_t> alarms_seen(const HistorySummary& summary) {
    std::set<std::size_t> seen;
    for (const auto& [start, p] : summary.periods())
        for (const auto& [offset, time] : p.alarms)
            if (time.sets > 0 || time.ms > 0) seen.insert(offset);
    std::vector<std::size_t> ordered;
    for (const FieldFacts& f : kFieldFacts)
        if (seen.count(f.offset)) ordered.push_back(f.offset);
    return ordered;
}

std::size_t index_of(std::size_t offset) {
    for (std::size_t i = 0; i < std::size(kFieldFacts); ++i)
        if (kFieldFacts[i].offset == offset) return i;
    return 0;
}

FlagTime flag_time(const PeriodSummary& p, std::size_t offset) {
    const auto it = p.alarms.find(offset);
    return it == p.alarms.end() ? FlagTime{} : it->second;
}

// Columns are as wide as their widest text on a terminal: the signal names'
// CJK characters (three bytes in UTF-8) take two cells.
std::size_t width(const std::string& text) {
    std::size_t cells = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;
        cells += (byte & 0xF0) == 0xE0 ? 2 : 1;
    }
    return cells;
}

// `left`: the columns of texts, aligned left; the numbers are aligned right.
std::string aligned(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<bool>& left) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) line += "  ";
            const std::string pad(widths[i] - width(row[i]), ' ');
            line += i < left.size() && left[i] ? row[i] + pad : pad + row[i];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line + "\n";
    }
    return text;
}

std::string text_table(HistorySummary& summary) {
    SummaryTable table = summary_table(summary);
    table.rows.insert(table.rows.begin(), table.header);
    std::vector<bool> left{true};
    for (const Column& c : columns()) left.push_back(!c.number);
    std::string text = aligned(table.rows, left);
    const std::vector<std::size_t> seen = alarms_seen(summary);
    if (seen.empty()) return text;
    std::vector<std::vector<std::string>> alarms{
        {period_header(summary.period()), "alarm", "kind", "set", "time (s)"}};
    for (const auto& [start, p] : summary.periods())
        for (const std::size_t offset : seen) {
            const FlagTime t = flag_time(p, offset);
            if (t.sets == 0 && t.ms == 0) continue;
            const std::size_t i = index_of(offset);
            alarms.push_back({summary.label(start), kSnapshotMembers[i].key,
                              kind_name(kFieldFacts[i].kind), whole(t.sets), seconds(t.ms)});
        }
    return text + "\n" + aligned(alarms, {true, true, true, false, false});
}

std::string csv_table(HistorySummary& summary, bool bom) {
    std::string text = bom ? kUtf8Bom : "";
    const std::vector<std::size_t> seen = alarms_seen(summary);
    std::vector<std::string> header{period_header(summary.period())};
    for (const Column& c : columns()) header.push_back(c.header);
    for (const std::size_t offset : seen) {
        const char* name = kSnapshotMembers[index_of(offset)].key;
        header.push_back(std::string(name) + " set");
        header.push_back(std::string(name) + " (s)");
    }
    const auto add_row = [&](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) text += ',';
            append_csv_field(row[i], text);
        }
        text += kCsvRowEnd;
    };
    add_row(header);
    for (const auto& [start, p] : summary.periods()) {
        std::vector<std::string> row{summary.label(start)};
        for (const Column& c : columns()) row.push_back(c.text(p));
        for (const std::size_t offset : seen) {
            const FlagTime t = flag_time(p, offset);
            row.push_back(whole(t.sets));
            row.push_back(seconds(t.ms));
        }
        add_row(row);
    }
    return text;
}

std::string jsonl_lines(HistorySummary& summary) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    builder["precision"] = 1;  // the battery's tenths as the controller sent them
    builder["precisionType"] = "decimal";
    std::string text;
    for (const auto& [start, p] : summary.periods()) {
        Json::Value line(Json::objectValue);
        line[period_header(summary.period())] = summary.label(start);
        for (const Column& c : columns()) {
            const std::string value = c.text(p);
            if (value.empty()) continue;
            if (!c.number) {
                line[c.key] = value;
            } else if (value.find('.') != std::string::npos) {
                // from_chars, not stod: the C locale's decimal point whatever the host's.
                double number = 0;
                std::from_chars(value.data(), value.data() + value.size(), number);
                line[c.key] = number;
            } else {
                std::int64_t number = 0;
                std::from_chars(value.data(), value.data() + value.size(), number);
                line[c.key] = static_cast<Json::Int64>(number);
            }
        }
        Json::Value alarms(Json::objectValue);
        for (const auto& [offset, t] : p.alarms) {
            if (t.sets == 0 && t.ms == 0) continue;
            Json::Value one(Json::objectValue);
            one["set"] = static_cast<Json::Int64>(t.sets);
            one["s"] = static_cast<Json::Int64>((t.ms + 500) / 1000);
            one["kind"] = kind_name(kFieldFacts[index_of(offset)].kind);
            alarms[slug_of(offset)] = one;
        }
        line["alarms"] = alarms;
        text += Json::writeString(builder, line) + "\n";
    }
    return text;
}

}  // namespace

SummaryTable summary_table(HistorySummary& summary) {
    SummaryTable table;
    table.header.push_back(period_header(summary.period()));
    for (const Column& c : columns()) table.header.push_back(c.header);
    for (const auto& [start, p] : summary.periods()) {
        std::vector<std::string> row{summary.label(start)};
        for (const Column& c : columns()) row.push_back(c.text(p));
        table.rows.push_back(std::move(row));
    }
    return table;
}

StoreResult write_summary(HistorySummary& summary, SummaryFormat format, bool bom,
                          OutputFile& out) {
    switch (format) {
        case SummaryFormat::text:
            return out.write(text_table(summary));
        case SummaryFormat::csv:
            return out.write(csv_table(summary, bom));
        case SummaryFormat::jsonl:
            return out.write(jsonl_lines(summary));
    }
    return out.write("");
}
