#include "tools/report/ReportWriter.h"

#include <algorithm>
#include <utility>

#include "tools/history/HistorySummary.h"
#include "tools/history/HistorySummaryOutput.h"
#include "tools/report/AlarmPeriods.h"
#include "tools/report/ChartJson.h"
#include "tools/report/DutyReport.h"
#include "tools/report/EventTable.h"
#include "tools/report/ZoneOffsets.h"
#include "tools/web/PageJson.h"
#include "tools/web/PageTemplate.h"
#include "tools/web/WebAssets.h"

namespace {

constexpr std::size_t kProgressEvery = 8192;

Json::Value time_or_null(const std::optional<std::int64_t>& ms, Zone zone) {
    return ms ? Json::Value(iso8601(*ms, zone)) : Json::Value();
}

Json::Value ms_or_null(const std::optional<std::int64_t>& ms) {
    return ms ? Json::Value(static_cast<Json::Int64>(*ms)) : Json::Value();
}

Json::Value alarms_json(const std::vector<AlarmPeriods::Alarm>& alarms) {
    Json::Value out(Json::arrayValue);
    for (const AlarmPeriods::Alarm& alarm : alarms) {
        if (alarm.periods == 0) continue;
        Json::Value entry(Json::objectValue);
        entry["label"] = kSnapshotMembers[alarm.member].key;
        entry["periods"] = static_cast<Json::UInt64>(alarm.periods);
        entry["set_ms"] = static_cast<Json::Int64>(alarm.set_ms);
        entry["set_text"] = duration_text(alarm.set_ms);
        entry["set_at_first"] = alarm.set_at_first;
        Json::Value& list = entry["list"] = Json::Value(Json::arrayValue);
        for (const AlarmPeriods::Period& period : alarm.first) {
            // [from, to or null while still set, its length]
            Json::Value pair(Json::arrayValue);
            pair.append(static_cast<Json::Int64>(period.from_ms));
            pair.append(ms_or_null(period.to_ms));
            if (period.to_ms) pair.append(duration_text(*period.to_ms - period.from_ms));
            list.append(pair);
        }
        out.append(entry);
    }
    return out;
}

// {"header": [...], "rows": [[...], ...]}: the texts as `history summary` shows them.
Json::Value days_json(HistorySummary& days) {
    const SummaryTable table = summary_table(days);
    Json::Value out(Json::objectValue);
    Json::Value& header = out["header"] = Json::Value(Json::arrayValue);
    for (const std::string& h : table.header) header.append(h);
    Json::Value& rows = out["rows"] = Json::Value(Json::arrayValue);
    for (const auto& row : table.rows) {
        Json::Value cells(Json::arrayValue);
        for (const std::string& cell : row) cells.append(cell);
        rows.append(cells);
    }
    return out;
}

StoreResult write_page(const std::string& data, OutputFile& out) {
    for (const PagePiece& piece : split_page(web_asset(WebAsset::report_html).text)) {
        if (!piece.slot) {
            if (StoreResult r = out.write(piece.text); !r.ok()) return r;
            continue;
        }
        if (piece.text == "data") {
            if (StoreResult r = out.write(data); !r.ok()) return r;
            continue;
        }
        const WebAssetFile* asset = find_web_asset(piece.text);
        if (!asset)
            return StoreResult::failure(StoreOutcome::io_error, "report page",
                                        "no part named " + std::string(piece.text));
        if (StoreResult r = out.write(asset->text); !r.ok()) return r;
    }
    return {};
}

}  // namespace

StoreResult write_report(const HistoryStore& store, const ReportOptions& options, OutputFile& out,
                         ReportSummary* summary, const ExportProgress& progress) {
    std::int64_t total = 0;
    if (StoreResult r = store.count_records(options.range, total); !r.ok()) return r;
    const auto total_rows = static_cast<std::size_t>(total);

    ChartBuilder chart(options.max_buckets);
    AlarmPeriods alarms;
    HistorySummary days(SummaryPeriod::day, options.run_gap_ms);
    DutyReport duty;
    std::size_t rows = 0;
    StoreResult read = store.read_records(options.range, [&](const HistoryRow& row) {
        chart.add(row);
        duty.record(row);
        alarms.add(row.saved_ms, row.record);
        days.add(row);
        if (progress && ++rows % kProgressEvery == 0) progress(rows, total_rows);
        return true;
    });
    if (!read.ok()) return read;
    if (progress) progress(total_rows, total_rows);
    days.finish();

    EventTable events;
    std::optional<std::int64_t> first_event, last_event;
    read = store.read_events(options.range, [&](const HistoryEvent& event) {
        events.add(event);
        duty.event(event);
        if (!first_event) first_event = event.at_ms;
        last_event = event.at_ms;
        return true;
    });
    if (!read.ok()) return read;

    const ChartData data = chart.finish();
    // The times the page shows: those of the records and the events, or none
    // but the report's own.
    std::optional<std::int64_t> span_from, span_to;
    for (const auto& [from, to] :
         {std::pair(data.first_ms, data.last_ms), std::pair(first_event, last_event)}) {
        if (!from) continue;
        span_from = std::min(*from, span_from.value_or(*from));
        span_to = std::max(*to, span_to.value_or(*to));
    }

    Json::Value meta(Json::objectValue);
    meta["title"] = options.title;
    meta["source"] = store.path();
    meta["generated"] = iso8601(options.generated_ms, options.zone);
    meta["offsets"] = zone_offsets(span_from.value_or(options.generated_ms),
                                   span_to.value_or(options.generated_ms), options.zone);
    meta["range"]["from"] = time_or_null(options.range.from_ms, options.zone);
    meta["range"]["to"] = time_or_null(options.range.to_ms, options.zone);
    meta["first"] = ms_or_null(data.first_ms);
    meta["last"] = ms_or_null(data.last_ms);
    meta["records"] = static_cast<Json::UInt64>(data.points.moments);
    meta["points"] = static_cast<Json::UInt64>(data.points.x.size());
    meta["bucket_ms"] = static_cast<Json::Int64>(data.points.bucket_ms);
    if (data.points.bucket_ms) meta["bucket_text"] = duration_text(data.points.bucket_ms);
    meta["panels"] = chart_panels(data);
    meta["alarms"] = alarms_json(alarms.finish());
    meta["events"] = events.meta();
    meta["days"] = days_json(days);
    meta["duty"] = duty.finish(store, options.range, options.zone, read);
    if (!read.ok()) return read;

    std::string text = "{\"meta\":" + page_json(meta) + ',';
    append_chart_arrays(data, text);
    text += ',';
    events.append_arrays(text);
    text += '}';

    if (summary) {
        summary->records = data.points.moments;
        summary->events = events.size();
        summary->points = data.points.x.size();
        summary->bucket_ms = data.points.bucket_ms;
    }
    return write_page(text, out);
}
