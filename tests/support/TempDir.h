#pragma once

#include <string>

// A directory of the test's own under $TMPDIR (or /tmp), removed with all
// it holds when the test ends, whichever way.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A file named `stem` in a directory of its own, removed with it.
class TempFile {
public:
    explicit TempFile(const std::string& stem) : path_(dir_.file(stem)) {}

    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};
