/*
 * Decodes saved record files into the driver's snapshot text, one output line per readable file.
 * run_decode() opens a session, then reads each operand into a record, loads it into the session's
 * driver and prints the snapshot behind the optional name and time columns. An unreadable file
 * costs its own line and the exit status, not the run, whereas a driver that cannot be set up ends
 * the run at once.
 */
#include <CLI/CLI.hpp>
#include <string>

#include "tools/common/CliRows.h"
#include "tools/history/RecFiles.h"
#include "tools/host/commands/Command.h"
#include "tools/host/commands/CommandOptions.h"
#include "tools/host/options/HostOptionRows.h"
#include "tools/host/session/Session.h"
#include "tools/host/views/Console.h"
#include "vorlan/Vorlan_Data_t.h"

namespace {

void add_decode_options(CLI::App& app, HostOptions& o) {
    add_driver_options(app, o);
    cli_rows::add(app, host_rows::kNames, o.names);
    cli_rows::add(app, host_rows::kTimes, o.times);
    app.add_option("FILE", o.operands, "saved 131-byte records (.rec files)")->required();
}

// The record's stamp as the snapshot writes its update time, so the two
// can be set side by side.
std::string stamp_text(const Vorlan_Data_t& record) {
    // Numbers are written without leading zeros: 7 March 2024, 09:05:00 comes out as 2024-3-7
    // 9:5:0.
    const ttime_t& t = record.update_time;
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second);
}

int run_decode(const HostOptions& options, StopSignals& signals) {
    Session session(signals);
    if (auto failed = session.open(options)) return fail_setup("decode", *failed);

    int status = exit_status(ExitCode::ok);
    bool first = true;
    for (const std::string& name : options.operands) {
        // A stop request is honoured between files. The lines already written stay, and the status
        // tells that the list was not finished.
        if (signals.requested()) return exit_status(ExitCode::failed);
        Vorlan_Data_t record;
        if (const auto why = read_record_file(name, record)) {
            say("vorlan-host decode: " + name + ": skipped: " + *why);
            status = exit_status(ExitCode::failed);
            continue;
        }
        // The snapshot is rebuilt only for a newer load time; records loaded
        // within one second would share one text. A fresh driver each has its own.
        if (!first) {
            if (auto failed = session.make_driver(options)) return fail_setup("decode", *failed);
        }
        // Set only after a record was read, so a skipped first file does not use up the driver
        // that open() made.
        first = false;
        std::string line;
        if (options.names) line += name + "\t";
        if (options.times) line += stamp_text(record) + "\t";
        // The driver takes raw bytes and a length, so the record is handed over just as it lies in
        // memory.
        session.device().LoadFromCache(reinterpret_cast<const unsigned char*>(&record),
                                       static_cast<int>(sizeof record));
        console().out(line + session.snapshot());
    }
    return status;
}

}  // namespace

// A const at namespace scope is local to its source file by default; the extern declaration in
// Command.h is what makes this one visible to others, so that include must stay.
const Command kDecodeCommand{
    "decode",
    "turn saved 131-byte records into snapshot text, one line per file",
    "Hands each file to a fresh driver through LoadFromCache and writes the\n"
    "driver's snapshot text (code 801), one line per file. The snapshot's update\n"
    "time is the time of loading, as the driver stamps it; --times puts the\n"
    "record's own time before the line and --names the file's name, each ended by\n"
    "a tab. Only regular files of exactly 131 bytes are read; anything else (a\n"
    "directory, a device, a pipe, another size) is named on stderr, skipped, and\n"
    "makes the exit status 1.",
    add_decode_options,
    run_decode,
};
