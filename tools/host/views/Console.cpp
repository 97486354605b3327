#include "tools/host/views/Console.h"

#include <fcntl.h>
#include <unistd.h>

Console::Console() {
    const int fd = dup(STDOUT_FILENO);
    out_ = fd == -1 ? nullptr : fdopen(fd, "w");
    if (out_ == nullptr) out_ = stdout;
    if (out_ != stdout) dup2(STDERR_FILENO, STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IOLBF, 0);
}

void Console::out(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

// One write of the whole line. The plug-in's lines, on its own threads,
// reach standard error through standard output's line buffer: flushing that
// here could put a line it has half written in front of this one.
void Console::err(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Console::mute_plugin() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null == -1) return;
    if (out_ != stdout) dup2(null, STDOUT_FILENO);
    ::close(null);
}

Console& console() {
    static Console instance;
    return instance;
}

void say(const std::string& line) { console().err(line); }
