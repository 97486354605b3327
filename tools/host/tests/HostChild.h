#pragma once

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildLines.h"
#include "tests/support/WaitUntil.h"

// The host as a child whose standard error the test reads line by line
// (standard output, the round views, is dropped); stopped by its process
// group on every path, and its simulator, which leads a group of its own,
// by the pid the host names.
class HostChild {
public:
    HostChild() = default;
    ~HostChild() { kill_now(); }
    HostChild(const HostChild&) = delete;
    HostChild& operator=(const HostChild&) = delete;

    bool start(const std::vector<std::string>& args, std::string& error) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null",
                                         VORLAN_HOST_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return child_.start(argv, error);
    }
    // With its standard error into `file` instead: a --trace that the test
    // reads only at the end must not fill a pipe meanwhile.
    bool start_logging_to(const std::string& file, const std::vector<std::string>& args,
                          std::string& error) {
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "f=$1; shift; exec \"$0\" \"$@\" 2>\"$f\" >/dev/null",
                                         VORLAN_HOST_PATH, file};
        argv.insert(argv.end(), args.begin(), args.end());
        return child_.start(argv, error);
    }
    // Lines until one contains `text` (that one included); false at the end
    // of its output or when the guard runs out.
    bool wait_for(const std::string& text) {
        while (const std::optional<std::string> line = child_.next_line(child_deadline())) {
            take(*line);
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Event lines from now on, as the history prints them (time first).
    bool wait_for_events(int count) {
        const int until = events_ + count;
        while (events_ < until) {
            const std::optional<std::string> line = child_.next_line(child_deadline());
            if (!line) return false;
            take(*line);
        }
        return true;
    }
    // Event lines so far.
    int events() const { return events_; }
    // SIGINT, as a user stops it, and its exit status then.
    int interrupt() {
        ::kill(child_.pid(), SIGINT);
        std::vector<std::string> rest;
        const int status = child_.finish(rest, child_deadline());
        lines_.insert(lines_.end(), rest.begin(), rest.end());
        if (status != -1) simulator_ = -1;  // the host stopped it
        return status;
    }
    // SIGKILL, as a crash ends it: its simulator is left running, so it is
    // stopped here.
    void kill_now() {
        child_.kill_now();
        if (simulator_ <= 0) return;
        ::kill(simulator_, SIGKILL);
        // Not this process's child: gone once the system has reaped it.
        const pid_t simulator = simulator_;
        wait_until([simulator] { return ::kill(simulator, 0) != 0; },
                   std::chrono::steady_clock::now() + std::chrono::seconds(10));
        simulator_ = -1;
    }
    pid_t pid() const { return child_.pid(); }
    std::string said() const {
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

private:
    void take(const std::string& line) {
        lines_.push_back(line);
        events_ += line.rfind("20", 0) == 0;
        // "simulator PATH (pid N) on PTY"
        const std::size_t pid = line.find(" (pid ");
        if (line.rfind("simulator ", 0) == 0 && pid != std::string::npos)
            simulator_ = std::atoi(line.c_str() + pid + 6);
    }

    ChildLines child_;
    std::vector<std::string> lines_;
    int events_ = 0;
    pid_t simulator_ = -1;
};
