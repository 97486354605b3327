#include "tools/host/HistoryDir.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

bool HistoryDir::open(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec || !std::filesystem::is_directory(path)) {
        error = path + ": " + (ec ? ec.message() : "not a directory");
        return false;
    }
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

    const std::filesystem::path file = std::filesystem::path(path_) / name;
    const std::filesystem::path partial = file.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len));
        if (!out) {
            error = partial.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    // A reader watching the directory never sees half a record.
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    if (ec) {
        error = file.string() + ": " + ec.message();
        return false;
    }
    return true;
}
