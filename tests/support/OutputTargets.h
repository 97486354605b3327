#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

// The kinds of path a user may name as a file to write, each made in a test's
// own directory (never the machine's own /dev nodes), and what a writer must
// leave of each: the tests of OutputFile and of the commands that write
// (-o, --stats, --history) go over the same table.
enum class TargetKind {
    regular,           // a file there already (mode 0600, which it keeps)
    missing,           // a name not taken yet
    symlink,           // a link to a regular file
    dangling_symlink,  // a link to a name not taken yet, in another directory
    fifo,              // read by a thread while the writer runs
    char_device,       // a null device made with mknod; skipped where that is refused
    directory,         // refused
    dash,              // "-": standard output
};

struct TargetCase {
    TargetKind kind;
    const char* name;
    bool written;  // whether a writer takes it (else it refuses it)
};

inline constexpr TargetCase kTargetCases[] = {
    {TargetKind::regular, "a regular file", true},
    {TargetKind::missing, "a missing file", true},
    {TargetKind::symlink, "a symlink", true},
    {TargetKind::dangling_symlink, "a symlink to a missing file", true},
    {TargetKind::fifo, "a FIFO", true},
    {TargetKind::char_device, "a character device", true},
    {TargetKind::directory, "a directory", false},
    {TargetKind::dash, "-", true},
};

class OutputTarget {
public:
    // Made in `dir`, which holds nothing else; skipped() says why it could not be.
    OutputTarget(TargetKind kind, const std::string& dir);
    ~OutputTarget();
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;

    // What is passed to the writer as the path.
    const std::string& argument() const { return argument_; }
    const std::string& skipped() const { return skipped_; }

    // Before the writer runs: a FIFO gets its reader.
    void start_reading();
    // After it ran: what reached the target (a file's bytes, what the FIFO's
    // reader got; nothing for a device or a directory). `standard_output` is
    // what the writer wrote there, for "-".
    std::string received(const std::string& standard_output);

    // Empty when the target is still what it was made as (a link still the
    // same link, a device the same device, a FIFO a FIFO, the file's mode kept)
    // and nothing else is in the directories (no .part, no -journal);
    // otherwise what is wrong. `beside` names files the writer may add.
    std::string intact(const std::vector<std::string>& beside = {}) const;

private:
    TargetKind kind_;
    std::string dir_;
    std::string argument_;
    std::string file_;  // what a link names, or the file itself
    std::string skipped_;
    dev_t device_ = 0;
    int keeper_ = -1;  // a write end of the FIFO, held while the writer runs
    std::thread reader_;
    std::string read_;
};
