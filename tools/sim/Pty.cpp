#include "tools/sim/Pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

std::string describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::unique_ptr<Pty> Pty::open(std::string& error) {
    std::unique_ptr<Pty> pty(new Pty);
    pty->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->master_ < 0) {
        error = describe("posix_openpt");
        return nullptr;
    }
    char path[128];
    if (::grantpt(pty->master_) != 0 || ::unlockpt(pty->master_) != 0 ||
        ::ptsname_r(pty->master_, path, sizeof path) != 0) {
        error = describe("preparing the pty");
        return nullptr;
    }
    pty->slave_path_ = path;
    pty->slave_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave_ < 0) {
        error = describe(path);
        return nullptr;
    }
    // Raw from the start: a master that opens the slave side late must not
    // find its first request echoed or its bytes translated.
    termios tio{};
    if (::tcgetattr(pty->slave_, &tio) != 0) {
        error = describe("tcgetattr");
        return nullptr;
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(pty->slave_, TCSANOW, &tio) != 0) {
        error = describe("tcsetattr");
        return nullptr;
    }
    return pty;
}

Pty::~Pty() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

int Pty::unread() const {
    int n = 0;
    return ::ioctl(slave_, FIONREAD, &n) == 0 ? n : 0;
}

}  // namespace sim
