#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "tools/history/StoreOutcome.h"

// Where a file the tools write goes (an export, a report, a record file, the
// statistics), and the one place that decides how it is written:
//   - "-" is standard output;
//   - a device or a FIFO (also through symlinks) is written through as it is:
//     opened for writing, never replaced, removed or renamed over;
//   - a regular file, or a name not taken yet, appears whole or not at all:
//     written beside its place as "<file>.part", and finish() syncs it, closes
//     it, checks every step, renames it into place and syncs the directory, so
//     a crash or a power cut leaves the old state or the new file. A symlink is
//     followed: the file it names is the one replaced, in that file's directory,
//     and the link stays;
//   - a directory or a socket is refused (not_a_file).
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
    // `path` as a user named it; "-" writes to `standard_output` (the caller's
    // descriptor, not closed here).
    StoreResult create(const std::string& path, int standard_output = STDOUT_FILENO);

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
    std::string path_;                      // as the caller named it, for messages
    std::string target_;  // the file renamed into place: path_ with its symlinks followed
    std::string part_;    // empty when written through
};

// fsync of a directory, so that the names renamed into it stay.
StoreResult sync_directory(const std::string& dir);

// What `path` names once its symlinks are followed, and what that is. A name
// not taken yet is `missing` (a symlink to nothing names its target).
struct PathTarget {
    enum class Kind { missing, regular, directory, through, socket };
    Kind kind = Kind::missing;
    std::string path;  // the final name, all symlinks followed
    mode_t mode = 0;   // of what exists
};
StoreResult resolve_target(const std::string& path, PathTarget& target);

// Whether OutputFile would take `path` at all: refuses a directory or a
// socket (not_a_file) before a run that writes there much later begins.
StoreResult check_output_path(const std::string& path);
