/*
 * Keeps history records as single files in a directory. open() prepares the directory, clears
 * unfinished files and tries a write; save() may be called once it has succeeded, and puts one
 * record through an OutputFile, under a name made from the local time and the round.
 */
#include "tools/host/run/HistoryDir.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "tools/history/OutputFile.h"

namespace {

// Only regular files with this ending are removed by open(), so finished records and other files
// in the directory stay.
constexpr char kPartial[] = ".rec.part";

bool ends_with(const std::string& text, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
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
    // A directory that cannot be listed gives an empty loop, and the reason is found here.
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    // Writing is what every round will do: find out now whether it can. The
    // probe is left unfinished, so its part file goes and no name appears.
    OutputFile probe;
    // The process id keeps two hosts that start on one directory from using the same probe name.
    StoreResult r = probe.create(path + "/.probe-" + std::to_string(::getpid()) + ".rec");
    if (r.ok()) r = probe.write(std::string_view("\0", 1));
    if (!r.ok()) {
        error = r.message;
        return false;
    }
    // Set last, so is_open() does not turn true through an open() that failed.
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
    // The zeros in front keep names in order as text: round 10 gives 000010, which sorts after
    // 000009. The milliseconds tell apart saves within one second.
    std::snprintf(name + n, sizeof name - n, ".%03d-%06d.rec", static_cast<int>(millis), round);

    // A reader watching the directory never sees half a record.
    OutputFile file;
    StoreResult r = file.create(path_ + "/" + name);
    if (r.ok()) r = file.write({reinterpret_cast<const char*>(data), len});
    // Gives the file its final name, so it may follow only a complete write.
    if (r.ok()) r = file.finish();
    if (!r.ok()) error = r.message;
    return r.ok();
}
