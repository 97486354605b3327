#include "tools/history/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace {

constexpr unsigned long long kWriteBackEvery = 8ull << 20;

}  // namespace

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      own_(other.own_),
      written_(other.written_),
      flushing_from_(other.flushing_from_),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      part_(std::move(other.part_)) {
    other.fd_ = -1;
    other.own_ = false;
    other.part_.clear();
}

OutputFile OutputFile::standard_output() { return descriptor(STDOUT_FILENO, "standard output"); }

OutputFile OutputFile::descriptor(int fd, const std::string& name) {
    OutputFile out;
    out.fd_ = fd;
    out.path_ = name;
    return out;
}

StoreResult resolve_target(const std::string& path, PathTarget& target) {
    // As many links as the kernel itself follows before it gives up (ELOOP).
    constexpr int kMaxLinks = 40;
    std::string name = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) {
            if (errno != ENOENT) return StoreResult::from_errno(errno, path);
            target = {PathTarget::Kind::missing, name, 0};
            return {};
        }
        if (!S_ISLNK(st.st_mode)) {
            using Kind = PathTarget::Kind;
            const Kind kind = S_ISREG(st.st_mode)    ? Kind::regular
                              : S_ISDIR(st.st_mode)  ? Kind::directory
                              : S_ISSOCK(st.st_mode) ? Kind::socket
                                                     : Kind::through;
            target = {kind, name, st.st_mode};
            return {};
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(name.c_str(), link.data(), link.size());
        if (n < 0) return StoreResult::from_errno(errno, path);
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        name =
            next.is_absolute() ? link : (std::filesystem::path(name).parent_path() / next).string();
    }
    return StoreResult::from_errno(ELOOP, path);
}

namespace {

StoreResult refusal(const PathTarget& target, const std::string& path) {
    if (target.kind == PathTarget::Kind::directory)
        return StoreResult::failure(StoreOutcome::not_a_file, path, "a directory");
    if (target.kind == PathTarget::Kind::socket)
        return StoreResult::failure(StoreOutcome::not_a_file, path,
                                    "a socket, which cannot be opened as a file");
    return {};
}

}  // namespace

StoreResult check_output_path(const std::string& path) {
    if (path == "-") return {};
    PathTarget target;
    if (StoreResult r = resolve_target(path, target); !r.ok()) return r;
    return refusal(target, path);
}

StoreResult OutputFile::create(const std::string& path, int standard_output) {
    discard();
    path_ = path;
    written_ = 0;
    flushing_from_ = 0;
    if (path == "-") {
        fd_ = standard_output;
        path_ = "standard output";
        return {};
    }
    PathTarget target;
    if (StoreResult r = resolve_target(path, target); !r.ok()) return r;
    target_ = target.path;
    switch (target.kind) {
        case PathTarget::Kind::directory:
        case PathTarget::Kind::socket:
            return refusal(target, path);
        case PathTarget::Kind::through:
            // A device or a FIFO is what the user means to write to; replacing
            // it with a file would take it away (from everyone, for /dev/null).
            fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return StoreResult::from_errno(errno, path_);
            own_ = true;
            return {};
        case PathTarget::Kind::missing:
        case PathTarget::Kind::regular:
            break;
    }
    part_ = target_ + ".part";
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int error = errno;
        part_.clear();
        return StoreResult::from_errno(error, path_);
    }
    own_ = true;
    // The file that is replaced keeps its permissions.
    if (target.kind == PathTarget::Kind::regular && ::fchmod(fd_, target.mode & 07777) != 0)
        return fail(errno);
    return {};
}

void OutputFile::discard() {
    if (own_ && fd_ >= 0) ::close(fd_);
    if (!part_.empty()) ::unlink(part_.c_str());
    fd_ = -1;
    own_ = false;
    part_.clear();
}

StoreResult OutputFile::fail(int error) {
    StoreResult result = StoreResult::from_errno(error, path_);
    discard();
    return result;
}

StoreResult OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) return StoreResult::failure(StoreOutcome::io_error, path_, "not open");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<unsigned long long>(n);
    }
    // The disk starts on what is written while the rest is made, so that the
    // sync at the end has little left to wait for.
    if (!part_.empty() && written_ - flushing_from_ >= kWriteBackEvery) {
        ::sync_file_range(fd_, static_cast<off_t>(flushing_from_),
                          static_cast<off_t>(written_ - flushing_from_), SYNC_FILE_RANGE_WRITE);
        flushing_from_ = written_;
    }
    return {};
}

StoreResult OutputFile::finish(DirectorySync sync) {
    if (fd_ < 0) return StoreResult::failure(StoreOutcome::io_error, path_, "not open");
    if (part_.empty()) {
        // Written through: synced where it is a file; a pipe, device or terminal cannot be.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0) return fail(errno);
        const int fd = fd_;
        const bool own = own_;
        fd_ = -1;
        own_ = false;
        if (own && ::close(fd) != 0) return fail(errno);
        return {};
    }
    if (::fsync(fd_) != 0) return fail(errno);
    const int fd = fd_;
    fd_ = -1;
    own_ = false;
    // A failed close may be the first news of a failed write (NFS, quotas).
    if (::close(fd) != 0) return fail(errno);
    struct stat st {};
    if (::stat(part_.c_str(), &st) != 0) return fail(errno);
    if (static_cast<unsigned long long>(st.st_size) != written_) {
        StoreResult result =
            StoreResult::failure(StoreOutcome::io_error, path_,
                                 std::to_string(st.st_size) + " bytes on disk of " +
                                     std::to_string(written_) + " written");
        discard();
        return result;
    }
    if (::rename(part_.c_str(), target_.c_str()) != 0) return fail(errno);
    part_.clear();
    if (sync == DirectorySync::by_caller) return {};
    const std::filesystem::path dir = std::filesystem::path(target_).parent_path();
    return sync_directory(dir.empty() ? "." : dir.string());
}

StoreResult sync_directory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return StoreResult::from_errno(errno, dir);
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0) return StoreResult::from_errno(error, dir);
    return {};
}
