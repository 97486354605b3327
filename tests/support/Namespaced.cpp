#include "tests/support/Namespaced.h"

#include <sys/wait.h>

#include "tests/support/ChildLines.h"

bool unshare_allowed() {
    std::vector<std::string> lines;
    ChildLines probe;
    std::string error;
    return probe.start({"/usr/bin/unshare", "-rm", "/bin/true"}, error) &&
           probe.finish(lines, child_deadline()) == 0;
}

int run_unshared(const std::string& script, const std::vector<std::string>& args,
                 std::vector<std::string>& lines) {
    std::vector<std::string> argv{"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildLines child;
    std::string error;
    if (!child.start(argv, error)) {
        lines.push_back(error);
        return -1;
    }
    const int status = child.finish(lines, child_deadline());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
