#pragma once

#include <string>
#include <string_view>

#include "tools/history/StoreOutcome.h"

// Where an export goes: standard output, or a file that appears whole or not
// at all. A file is written beside its place as "<path>.part", and finish()
// syncs it, closes it, checks every step, renames it into place and syncs the
// directory, so a crash or a power cut leaves the old state or the new file.
// Left unfinished (an error, an early return), the part file is removed.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    static OutputFile standard_output();
    // A descriptor that stays the caller's (a pipe, /dev/null), shown as `name`.
    static OutputFile descriptor(int fd, const std::string& name);
    StoreResult create(const std::string& path);

    StoreResult write(std::string_view bytes);

    enum class DirectorySync { now, by_caller };
    StoreResult finish(DirectorySync sync = DirectorySync::now);

    const std::string& path() const { return path_; }

private:
    StoreResult fail(int error);
    void discard();

    int fd_ = -1;
    bool own_ = false;  // ours to close; standard output is not
    unsigned long long written_ = 0;
    unsigned long long flushing_from_ = 0;  // where the last early write-back began
    std::string path_;
    std::string part_;
};

// fsync of a directory, so that the names renamed into it stay.
StoreResult sync_directory(const std::string& dir);
