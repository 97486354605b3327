#pragma once

#include <cstddef>
#include <functional>

#include "tools/history/HistoryStore.h"
#include "tools/history/OutputFile.h"
#include "tools/history/TimeText.h"

// Exports of a range of the store, written to `out` (the caller finishes it).
// A store of one controller exports as it always has; of several, each row
// and event names its slave address (the store's own events none), whether
// the range asks for one controller (TimeRange::slave) or all.

struct CsvOptions {
    Zone zone = Zone::local;
    bool bom = false;  // the UTF-8 mark that spreadsheet programs look for
};

// Rows done so far, of how many.
using ExportProgress = std::function<void(std::size_t done, std::size_t total)>;

// One row per record: see RecordCsv.
StoreResult export_records_csv(const HistoryStore& store, const TimeRange& range,
                               const CsvOptions& options, OutputFile& out,
                               const ExportProgress& progress = {});

// One line per record: its snapshot text exactly as the driver's 801 gives
// it, with the record's own stamp in "更新时间". Of several controllers, the
// snapshot in a line as the host's --json gives it:
// {"slave":N,"round":R,"snapshot":<the text>}.
StoreResult export_records_jsonl(const HistoryStore& store, const TimeRange& range, OutputFile& out,
                                 const ExportProgress& progress = {});

// One row or line per event; a value the event does not have is left empty
// (CSV) or out (JSON).
StoreResult export_events_csv(const HistoryStore& store, const TimeRange& range,
                              const CsvOptions& options, OutputFile& out);
StoreResult export_events_jsonl(const HistoryStore& store, const TimeRange& range, Zone zone,
                                OutputFile& out);
