#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <ostream>
#include <stdexcept>

// The driver prints a line for every control call and every round. The
// printing stays in what is measured, as it is part of the cost on the
// gateway, but the lines go to /dev/null: standard output is pointed there,
// and what the program reports goes to the standard output it was given.
class QuietStdout {
public:
    QuietStdout() : report_buf_(dup_or_throw(STDOUT_FILENO), std::ios::out), report_(&report_buf_) {
        std::cout.flush();
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot point standard output at /dev/null");
        close(null);
    }

    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

    ~QuietStdout() {
        std::cout.flush();
        std::fflush(stdout);
        report_.flush();
        dup2(report_buf_.fd(), STDOUT_FILENO);
    }

    std::ostream& report() { return report_; }

private:
    static int dup_or_throw(int fd) {
        const int copy = dup(fd);
        if (copy < 0) throw std::runtime_error("cannot duplicate standard output");
        return copy;
    }

    __gnu_cxx::stdio_filebuf<char> report_buf_;
    std::ostream report_;
};
