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
