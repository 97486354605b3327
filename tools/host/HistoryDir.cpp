#include "tools/host/HistoryDir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

constexpr char kPartial[] = ".rec.part";

std::string failed(const std::string& path) { return path + ": " + std::strerror(errno); }

bool ends_with(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Writes `len` bytes to a new file, syncs and closes it; on failure the file
// is removed and `error` says why.
bool write_synced(const std::string& path, const unsigned char* data, std::size_t len,
                  std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = failed(path);
        return false;
    }
    bool ok = true;
    while (ok && len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            ok = false;
            break;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = failed(path);
    // Close reports what the file system could not store, on NFS for one.
    if (::close(fd) != 0 && ok) {
        error = failed(path);
        ok = false;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool sync_directory(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error = failed(path);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

bool HistoryDir::open(const std::string& path, std::string& error, int& removed) {
    removed = 0;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path)) {
        error = path + ": " + (ec ? ec.message() : "not a directory");
        return false;
    }
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        if (!entry.is_regular_file() || !ends_with(entry.path().filename().string(), kPartial))
            continue;
        if (std::filesystem::remove(entry.path(), ec)) ++removed;
        if (ec) {
            error = entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    // Writing is what every round will do: find out now whether it can.
    const std::string probe = path + "/.probe-" + std::to_string(::getpid()) + kPartial;
    const unsigned char byte = 0;
    if (!write_synced(probe, &byte, 1, error)) return false;
    ::unlink(probe.c_str());
    path_ = path;
    return true;
}

bool HistoryDir::save(int round, const unsigned char* data, unsigned len,
                      std::string& error) const {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char name[64];
    const std::size_t n = std::strftime(name, sizeof name, "%Y%m%d-%H%M%S", &local);
    std::snprintf(name + n, sizeof name - n, ".%03d-%06d.rec", static_cast<int>(millis), round);

    const std::string file = path_ + "/" + name;
    const std::string partial = file + ".part";
    if (!write_synced(partial, data, len, error)) return false;
    // A reader watching the directory never sees half a record.
    if (std::rename(partial.c_str(), file.c_str()) != 0) {
        error = failed(file);
        ::unlink(partial.c_str());
        return false;
    }
    if (!sync_directory(path_, error)) return false;
    return true;
}
