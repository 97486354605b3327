/*
 * Prints a failed command's reason and turns its code into the exit status.
 */
#include "tools/host/run/SetupError.h"

#include "tools/host/views/Console.h"

int fail_setup(const char* command, const SetupError& error) {
    say(std::string("vorlan-host ") + command + ": " + error.what);
    return exit_status(error.code);
}
