#pragma once

#include <string>

namespace CLI {
class App;
}

// --config FILE as CLI11 parses it: once the command line is read, and before
// CLI11 checks what is required and what needs what, every benchHost member
// of the file (tools/host/options/BenchMembers.h) whose option `app` takes and the
// command line left out is given to that option, as if it had been typed:
// the option's own conversion and checks run on it, and a fault names the
// member (a CLI11 error: usage, status 2). A member whose option excludes
// one the command line gave is left out too. Members for options that `app`
// does not take are left to the commands that do. A file that cannot be
// loaded is left as it is, for the command's set-up to name.
//
// With a file, --device is no longer required at this point: the file's
// serialSetting.device or benchHost.device may give it, and the set-up says
// when nothing does.
void apply_config_members(CLI::App& app, const std::string& path);
