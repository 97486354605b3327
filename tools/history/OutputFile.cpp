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

StoreResult OutputFile::create(const std::string& path) {
    discard();
    path_ = path;
    part_ = path + ".part";
    fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        const int error = errno;
        part_.clear();
        return StoreResult::from_errno(error, path_);
    }
    own_ = true;
    written_ = 0;
    flushing_from_ = 0;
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
    if (own_ && written_ - flushing_from_ >= kWriteBackEvery) {
        ::sync_file_range(fd_, static_cast<off_t>(flushing_from_),
                          static_cast<off_t>(written_ - flushing_from_), SYNC_FILE_RANGE_WRITE);
        flushing_from_ = written_;
    }
    return {};
}

StoreResult OutputFile::finish(DirectorySync sync) {
    if (fd_ < 0) return StoreResult::failure(StoreOutcome::io_error, path_, "not open");
    if (!own_) {
        // The caller's descriptor: synced where it is a file; a pipe or terminal cannot be.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0) return fail(errno);
        fd_ = -1;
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
    if (::rename(part_.c_str(), path_.c_str()) != 0) return fail(errno);
    part_.clear();
    if (sync == DirectorySync::by_caller) return {};
    const std::filesystem::path dir = std::filesystem::path(path_).parent_path();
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
