#include "tools/common/ExclusiveUse.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The process that holds the flock on `file`, from /proc/locks
// ("1: FLOCK  ADVISORY  WRITE 4242 00:19:7 0 EOF"); 0 if it is not seen.
pid_t holder_of(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    char inode[64];
    std::snprintf(inode, sizeof inode, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> where)) continue;
        if (kind == "FLOCK" && where == inode) return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

}  // namespace

std::string lock_exclusively(int fd, const std::string& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return path + ": cannot lock: " + std::strerror(errno);
    struct stat file {};
    const pid_t holder = ::fstat(fd, &file) == 0 ? holder_of(file) : 0;
    return path + " is in use by another process" +
           (holder > 0 ? " (pid " + std::to_string(holder) + ")" : std::string()) +
           "; one program at a time";
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string LockFile::lock(const std::string& path, const std::string& what) {
    release();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return path + ": " + std::strerror(errno);
    std::string error = lock_exclusively(fd_, what);
    if (!error.empty()) release();
    return error;
}
