#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/host/Command.h"
#include "tools/host/CommandOptions.h"
#include "tools/host/Console.h"
#include "tools/host/Session.h"
#include "vorlan/Vorlan_Data_t.h"

namespace {

void add_options(CLI::App& app, HostOptions& o) {
    add_driver_options(app, o);
    app.add_option("FILE", o.operands, "saved 131-byte records")->required();
}

int run(const HostOptions& options, StopSignals& signals) {
    Session session(signals);
    if (auto failed = session.open(options)) return fail_setup("decode", *failed);

    int status = exit_status(ExitCode::ok);
    bool first = true;
    for (const std::string& name : options.operands) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            say(name + ": " + std::strerror(errno));
            status = exit_status(ExitCode::failed);
            continue;
        }
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.size() != sizeof(Vorlan_Data_t)) {
            say(name + ": " + std::to_string(bytes.size()) + " bytes, a record is " +
                std::to_string(sizeof(Vorlan_Data_t)));
            status = exit_status(ExitCode::failed);
            continue;
        }
        // The snapshot is rebuilt only for a newer load time; records loaded
        // within one second would share one text. A fresh driver each has its own.
        if (!first) {
            if (auto failed = session.make_driver(options)) return fail_setup("decode", *failed);
        }
        first = false;
        session.device().LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
        console().out(session.snapshot());
    }
    return status;
}

}  // namespace

const Command kDecodeCommand{
    "decode",
    "turn saved 131-byte records into snapshot text, one line per file",
    "Hands each file to a fresh driver through LoadFromCache and writes the\n"
    "driver's snapshot text (code 801). The snapshot's update time is the time of\n"
    "loading, as the driver stamps it. Files of another size are named on stderr\n"
    "and make the exit status 1.",
    add_options,
    run,
};
