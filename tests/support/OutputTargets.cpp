#include "tests/support/OutputTargets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/support/FixtureText.h"

namespace {

namespace fs = std::filesystem;

// The major and minor numbers of the system's null device.
constexpr unsigned kNullMajor = 1, kNullMinor = 3;

}  // namespace

OutputTarget::OutputTarget(TargetKind kind, const std::string& dir) : kind_(kind), dir_(dir) {
    switch (kind) {
        case TargetKind::regular:
            argument_ = file_ = dir + "/out";
            std::ofstream(file_) << "old contents\n";
            ::chmod(file_.c_str(), 0600);
            break;
        case TargetKind::missing:
            argument_ = file_ = dir + "/out";
            break;
        case TargetKind::symlink:
            argument_ = dir + "/link";
            file_ = dir + "/real";
            std::ofstream(file_) << "old contents\n";
            fs::create_symlink("real", argument_);
            break;
        case TargetKind::dangling_symlink:
            argument_ = dir + "/link";
            fs::create_directory(dir + "/elsewhere");
            file_ = dir + "/elsewhere/new";
            fs::create_symlink("elsewhere/new", argument_);
            break;
        case TargetKind::fifo:
            argument_ = file_ = dir + "/fifo";
            if (::mkfifo(file_.c_str(), 0600) != 0) skipped_ = std::strerror(errno);
            break;
        case TargetKind::char_device: {
            argument_ = file_ = dir + "/null";
            device_ = makedev(kNullMajor, kNullMinor);
            if (::mknod(file_.c_str(), S_IFCHR | 0666, device_) != 0) {
                skipped_ = std::string("mknod: ") + std::strerror(errno);
                break;
            }
            // A nodev mount makes the node, then refuses to open it.
            const int fd = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                skipped_ = std::string("the node cannot be opened: ") + std::strerror(errno);
                break;
            }
            ::close(fd);
            break;
        }
        case TargetKind::directory:
            argument_ = file_ = dir + "/dir";
            fs::create_directory(file_);
            break;
        case TargetKind::dash:
            argument_ = "-";
            break;
    }
}

OutputTarget::~OutputTarget() {
    if (reader_.joinable() || keeper_ >= 0) received({});
}

void OutputTarget::start_reading() {
    if (kind_ != TargetKind::fifo || !skipped_.empty()) return;
    // Both ends are opened here, so that neither this nor the reader waits on
    // a writer that never comes (one that replaced the FIFO with a file, say):
    // the reader's end of file comes once ours and the writer's are closed.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    keeper_ = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    reader_ = std::thread([this, fd] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            read_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    });
}

std::string OutputTarget::received(const std::string& standard_output) {
    switch (kind_) {
        case TargetKind::fifo:
            if (keeper_ >= 0) ::close(keeper_);
            keeper_ = -1;
            if (reader_.joinable()) reader_.join();
            return read_;
        case TargetKind::dash:
            return standard_output;
        case TargetKind::char_device:
        case TargetKind::directory:
            return {};
        case TargetKind::regular:
        case TargetKind::missing:
        case TargetKind::symlink:
        case TargetKind::dangling_symlink:
            return file_text(file_);
    }
    return {};
}

std::string OutputTarget::intact(const std::vector<std::string>& beside) const {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(argument_, ec);
    switch (kind_) {
        case TargetKind::regular: {
            struct stat st {};
            if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 07777) != 0600)
                return "the file's mode was not kept";
            break;
        }
        case TargetKind::symlink:
        case TargetKind::dangling_symlink:
            if (!fs::is_symlink(status)) return "the link was replaced";
            break;
        case TargetKind::fifo:
            if (!fs::is_fifo(status)) return "the FIFO was replaced";
            break;
        case TargetKind::char_device: {
            struct stat st {};
            if (::lstat(file_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != device_)
                return "the device was replaced";
            break;
        }
        case TargetKind::directory:
            if (!fs::is_directory(status) || !fs::is_empty(file_, ec))
                return "the directory was changed";
            break;
        case TargetKind::missing:
        case TargetKind::dash:
            break;
    }
    // Nothing but what was made, what the writer wrote and what it may add.
    std::set<std::string> allowed(beside.begin(), beside.end());
    if (kind_ != TargetKind::dash) allowed.insert(argument_);
    allowed.insert(file_);
    if (kind_ == TargetKind::dangling_symlink) allowed.insert(dir_ + "/elsewhere");
    std::string extra;
    for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
        const std::string path = entry.path().string();
        if (allowed.count(path) == 0) extra += " " + path;
    }
    return extra.empty() ? std::string() : "left beside it:" + extra;
}
