#pragma once

#include <string>
#include <vector>

// Scripts run as root of a user and mount namespace of their own (unshare
// -rm), where they may mount a small tmpfs that nobody else sees and that
// goes with them: a full disk or a read-only medium for a test.

// Whether this machine lets a test do that.
bool unshare_allowed();

// Runs `script` with /bin/sh in such a namespace, its arguments as $1...;
// collects what it writes to standard output. Its exit status, or -1 when it
// did not exit by itself (it is then stopped).
int run_unshared(const std::string& script, const std::vector<std::string>& args,
                 std::vector<std::string>& lines);

// The status a script exits with when its mount is refused.
inline constexpr int kMountRefused = 90;
