// vorlan-host: loads the driver plug-in as the site host does and drives it
// over a real Modbus RTU line, against the simulator or a controller.
#include <exception>
#include <iostream>
#include <sstream>

#include "tools/common/ExitCode.h"
#include "tools/host/commands/HostCommandLine.h"
#include "tools/host/run/ServiceNotify.h"
#include "tools/host/run/StopSignals.h"
#include "tools/host/views/Console.h"

int main(int argc, char** argv) {
    // Takes its variables out of the environment before any thread or child starts.
    const bool under_service_manager = ServiceNotify::start().enabled();
    console();  // before anything writes to standard output
    HostOptions options;
    std::ostringstream out, err;
    const ParsedCommandLine parsed = parse_host_command_line(argc, argv, options, out, err);
    console().out(out.str());
    std::cerr << err.str();
    if (parsed.command == nullptr) return parsed.exit_status;
    try {
        return parsed.command->run(options, StopSignals::start(under_service_manager));
    } catch (const std::exception& e) {
        // Caught, so that the stack unwinds and the simulator is stopped.
        std::cerr << "vorlan-host: " << e.what() << "\n";
        return exit_status(ExitCode::failed);
    }
}
