#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// Standard output carries only results (tables, snapshot lines); the plug-in's
// own console lines, which it writes to standard output, are sent to standard
// error with everything else, so `--json` output stays clean.
class Console {
public:
    Console();

    // Results, to the real standard output.
    void out(const std::string& text);
    // One line of progress or trouble, to standard error.
    void err(const std::string& line);
    // The real standard output's descriptor, for results written in bulk;
    // out() leaves nothing buffered in front of them.
    int out_fd() const { return fileno(out_); }

    // The plug-in's own console lines go nowhere from now on (--compact).
    void mute_plugin();

private:
    std::mutex mutex_;
    FILE* out_ = stdout;
};

// The process's one console; made before anything writes to standard output.
Console& console();

// A line on standard error.
void say(const std::string& line);
