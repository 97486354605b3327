#pragma once

#include "tools/sim/SimCommandLine.h"

// Opens the line the simulator serves on (a pty of its own or a serial
// device), serves until the last round or a stop signal, and returns the
// exit status.
int run_simulator(SimOptions options);
