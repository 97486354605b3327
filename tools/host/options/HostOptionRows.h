/*
 * Declares the bench host's command-line options as compile-time constants. A row holds an
 * option's name, the word that stands for its value and its help text; a number row also has its
 * fallback, lowest and highest value, in that order, and some text rows name a function that tells
 * what is wrong with a value. Several rows share a name, as "slave" and "line-lost" do, because
 * the option means something different from one use to another. Numeric fallbacks also stand as
 * member initialisers in HostOptions, so the two have to change together.
 */
#pragma once

#include "tools/common/OptionRow.h"
#include "tools/console/HttpAddress.h"
#include "tools/history/ByteSize.h"
#include "tools/history/DutyPlan.h"
#include "tools/host/options/HistoryRange.h"
#include "tools/line/SlaveList.h"

// The bench host's own options; the line's rows are in
// tools/common/LineOptionRows.h and the scenario's pace in tools/common/ScenarioRows.h;
// the simulator's own the host does not know: it hands them on (simulate).
namespace host_rows {

inline constexpr TextRow kPlugin{"plugin", "PATH",
                                 "driver plug-in (default: vorlan.so beside this program)"};
inline constexpr TextRow kConfig{
    "config", "FILE",
    "JSON configuration; its benchHost member may give any other option, for when the command "
    "line leaves it out (see README)"};
// More than an archive: events for the broker and for the notify receiver wait in this store too,
// which is why --mqtt and --notify ask for it.
inline constexpr TextRow kHistory{
    "history", "FILE",
    "keep every saved record and the events it shows in the history store FILE (SQLite), "
    "created when missing"};
// The size is text because of its suffix, so byte_size_problem takes the place of a number row's
// range.
inline constexpr TextRow kHistoryBudget{
    "history-budget", "SIZE",
    "with --history: keep the store and its log within SIZE (512M, 2G, ...): the oldest tier "
    "thins first, earlier than its age says, and an event says what went",
    byte_size_problem};
inline constexpr NumberRow<double> kHistoryRawDays{
    "history-raw-days",
    "DAYS",
    30.0,
    0.0,
    36500.0,
    "with --history: keep records as saved for DAYS, then as one-minute windows"};
// The age counts from the record itself, not from the end of the tier before. With the defaults a
// record stays as saved to day 30, is part of a one-minute window to day 365, which makes 335 days
// of them, and of an hourly one after that.
inline constexpr NumberRow<double> kHistoryMinuteDays{
    "history-minute-days",
    "DAYS",
    365.0,
    0.0,
    36500.0,
    "with --history: keep one-minute windows up to DAYS old, then hourly ones for good"};
// N is both a count and a time: with 60, HistoryRecording commits at 60 records or once the group
// is 60 seconds old, whichever comes first. The fallback 1 opens no group at all. The upper bound
// keeps the wait at about an hour.
inline constexpr NumberRow<int> kHistoryCommitRounds{
    "history-commit-rounds",
    "N",
    1,
    1,
    3600,
    "with --history: store N records (or as many seconds of them) in one commit, synced once: "
    "fewer bytes written to flash; at a power cut those not yet committed are lost, and the "
    "next start says so"};
// Works apart from --history: the files are written by HistoryDir, which names them by local time
// and round.
inline constexpr TextRow kHistoryDir{"history-dir", "DIR",
                                     "write every saved record into DIR as a .rec file"};
// kImportLineLost and kSummaryLineLost copy the name, fallback and bounds from this row, so a
// change here reaches them as well; only their help texts differ.
inline constexpr NumberRow<double> kLineLost{
    "line-lost",
    "SECONDS",
    10.0,
    1.0,
    86400.0,
    "with --history or --http: the line counts as lost after SECONDS without a completed round"};
// Both conditions have to hold. With 10 seconds and 2 rounds, a single failed round that took 30
// seconds is no loss yet, and neither are two failed within 4 seconds. Zero leaves the decision to
// the time alone.
inline constexpr NumberRow<int> kLostAfterRounds{
    "lost-after-rounds",
    "N",
    2,
    0,
    1000000,
    "with --history or --http: the line counts as lost only once N rounds in a row have failed "
    "as well as --line-lost passed"};
// With --step-seconds at 5, round 1 is dated at the start and round 4 at 15 seconds after it, even
// if the four rounds took a moment.
inline constexpr FlagRow kScenarioTime{
    "scenario-time",
    "with --history: date each round in the scenario's time, round n at the start plus n-1 times "
    "--step-seconds, so that confirmation delays and --line-lost count scenario seconds however "
    "fast the rounds come; records and events are stored with those dates"};
// The genset's duties (as benchHost.service and benchHost.exercise give them too).
inline constexpr NumberRow<double> kServiceHours{
    "service-hours",
    "HOURS",
    250.0,
    1.0,
    876000.0,
    "with --history: a service every HOURS of the controller's running time, counted from the "
    "last one the store holds (service reset)"};
// The two service limits work side by side, and the one reached first counts: with 250 hours and
// 365 days, a genset that ran 40 hours in a year is due by the days.
inline constexpr NumberRow<int> kServiceDays{
    "service-days",
    "DAYS",
    365,
    1,
    36500,
    "with --service-hours: and at least every DAYS days from the last service recorded"};
// The value contains spaces, so a shell needs it in quotes to pass it as one argument.
inline constexpr TextRow kExerciseAt{
    "exercise-at", "WHEN",
    "with --history: the exercise run planned, in the local zone: \"Tuesday 10:00 20\" (day, "
    "time, minutes) or \"daily 10:00 20\"",
    exercise_at_problem};
// Without the delay, a value that flickers for one round gives two events, one for the change and
// one for the return.
inline constexpr FlagRow kNoConfirm{
    "no-confirm",
    "every change of a completed round (or of a record read back) is an event at once, without "
    "waiting for it to hold for its delay"};
// The same figure for events derived from records read back.
inline constexpr NumberRow<double> kImportLineLost{
    kLineLost.name,
    kLineLost.value_name,
    kLineLost.fallback,
    kLineLost.low,
    kLineLost.high,
    "a gap of SECONDS between two records of a run is the line's loss and return"};
// The same figure for a summary: time in a state is counted only between
// records that close together.
inline constexpr NumberRow<double> kSummaryLineLost{
    kLineLost.name,
    kLineLost.value_name,
    kLineLost.fallback,
    kLineLost.low,
    kLineLost.high,
    "a gap of SECONDS between two records is time not watched: no state's time is counted in it"};
inline constexpr FlagRow kNames{"names", "put each file's name before its line"};
// Without it, two records saved an hour apart show nearly the same time when they are loaded
// together.
inline constexpr FlagRow kTimes{"times",
                                "put each record's own time (its stamp) before its line; the "
                                "line's update time is the time of loading"};

// Reading the history store.
inline constexpr TextRow kFrom{"from", "TIME",
                               "from this save time on (ISO 8601: 2024-03-07, "
                               "2024-03-07T09:05, ... with Z or +08:00; local without)",
                               time_problem};
// The end is left out so that ranges can adjoin without counting a record twice: from 2024-03-07
// to 2024-03-08 is the whole of 7 March in local time and nothing of the 8th.
inline constexpr TextRow kTo{"to", "TIME", "up to this save time, not including it", time_problem};
// A local day has 23 or 25 hours when the clocks change, so two rows need not cover the same
// length of time.
inline constexpr FlagRow kDaily{"daily", "one row per local day"};
inline constexpr FlagRow kMonthly{"monthly", "one row per local month"};
inline constexpr FlagRow kCsv{"csv", "CSV, one row each"};
// Some spreadsheet programs read a CSV without the mark in a local code page and garble what is
// not ASCII. Other readers may take the mark for part of the first column's name, so it has to be
// asked for.
inline constexpr FlagRow kBom{"bom", "begin the CSV with a UTF-8 byte order mark"};
inline constexpr FlagRow kJsonl{"jsonl", "JSON lines, one each"};
inline constexpr TextRow kRecDir{"rec", "DIR", "one .rec file per record into DIR"};
// A device or FIFO cannot be replaced by a finished file under the same name, hence the exception
// for them.
inline constexpr TextRow kOutput{
    "output", "FILE",
    "write to FILE, not to stdout: a file appears whole or not at all, a device or FIFO is "
    "written through, - is stdout"};
inline constexpr TextRow kSim{"sim", "PATH",
                              "the simulator (default: vorlan-sim beside this program)"};
inline constexpr FlagRow kVerbose{"verbose", "show host calls and threshold reports"};
inline constexpr FlagRow kTrace{
    "trace", "show every frame on the line: time, silence before it, direction, bytes, verdict"};
inline constexpr FlagRow kCompact{
    "compact",
    "one line a round (state, voltages, battery) instead of the progress line and the plug-in's "
    "console lines, and the full table for the last round only"};
inline constexpr FlagRow kJson{
    "json", "write each completed round's snapshot text to stdout, one line per round"};
// The waits run 0.5, 1, 2, 4, 8 and then 10 seconds, as the next doubling, to 16, would pass the
// cap.
inline constexpr FlagRow kReconnect{
    "reconnect",
    "when the device goes away, reopen it (after 0.5 s, doubling to 10 s) rather than exit"};
// The fallback 0 lies below the range, which starts at 1: it stands for no limit, is had by
// leaving the option out, and is described by the last text.
inline constexpr NumberRow<int> kRounds{"rounds",      "N", 0, 1, 1000000000, "stop after N rounds",
                                        "until SIGINT"};
inline constexpr TextRow kStats{
    "stats", "FILE", "write the per-request statistics to FILE as JSON, at the end and as they go"};
inline constexpr NumberRow<int> kStatsEvery{
    "stats-every", "N", 10, 1, 1000000000, "rewrite the --stats file every N rounds"};
// A bare port listens on the loopback address only, so a browser on another machine needs ADDR
// given as well.
inline constexpr TextRow kHttp{"http", "[ADDR:]PORT",
                               "serve the live console and its API on PORT of ADDR "
                               "(default 127.0.0.1; port 0: any free one)",
                               http_address_problem};
inline constexpr FlagRow kAllowWrite{
    "allow-write", "with --http: a write form on the console, guarded by a token printed at start"};
// One controller of a history store that holds several.
inline constexpr NumberRow<int> kHistorySlave{
    "slave",
    "N",
    0,
    0,
    247,
    "only the controller at slave address N (0: what was stored before stores kept the address); "
    "all when left out"};
// Several controllers on one line.
inline constexpr TextRow kSlaves{
    "slave", "N[,N...]",
    "slave address (default 1); several, as 1,2,4, are polled in turn on the one line, one driver "
    "each",
    line::slave_list_problem};
// One list serves both sides, so the addresses polled are the ones the simulator answers for. The
// check is the one kSlaves uses.
inline constexpr TextRow kSimSlaves{
    "slaves", "N,N...",
    "the simulator serves a controller at each of these slave addresses, and the host polls them "
    "all",
    line::slave_list_problem};
// The pause comes on top of the usual silence and adds up: 100 ms after each of 22 reads makes a
// round 2.2 seconds longer.
inline constexpr NumberRow<int> kGap{
    "gap",
    "MS",
    0,
    0,
    10000,
    "keep the line quiet for MS more after each exchange before the next request (slow "
    "converters)"};
// Off unless asked: with several controllers a request that times out ends
// that controller's round at once, so a dead one costs the others a single
// timeout; a default that sent again would triple that cost at every site.
// A line losing one answer in a hundred needs 2 (once still breaks a round
// in seven hundred of 22 reads).
inline constexpr NumberRow<int> kRetries{
    "retries",
    "N",
    0,
    0,
    10,
    "send a read that got no answer, or one with a bad CRC or frame, again up to N times before "
    "its round counts as not completed (never a write, an exception, or the probe of a lost "
    "controller)"};
// Zero is within the range and means no pause.
inline constexpr NumberRow<double> kInterval{
    "interval", "SECONDS", 1.0, 0.0, 86400.0, "pause between rounds, fractions allowed"};

// Recording a service.
inline constexpr TextRow kNote{"note", "TEXT", "what was done, kept with the service (required)"};

}  // namespace host_rows
