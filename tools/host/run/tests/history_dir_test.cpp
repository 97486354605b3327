// The history directory under the faults a disk has: a size limit, a
// directory that goes away, leftovers of a killed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host/run/HistoryDir.h"

namespace {

namespace fs = std::filesystem;

// A scratch path under the test temp directory, with the process id against clashes between
// parallel runs. The constructor clears the path but does not create it, so each test decides what
// open() finds there.
class Dir {
public:
    Dir() : path_(::testing::TempDir() + "history-" + std::to_string(::getpid())) {
        fs::remove_all(path_);
    }
    ~Dir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(path_))
            found.push_back(entry.path().filename().string());
        return found;
    }

private:
    std::string path_;
};

const std::vector<unsigned char> kRecord(131, 0xA5);

TEST(HistoryDir, LeftoversGoAtStartAndRecordsAreWhole) {
    Dir dir;
    fs::create_directories(dir.path());
    // The temporary stream closes at the end of the statement, so the file is complete before
    // open() sees it.
    std::ofstream(dir.path() + "/20240101-000000.000-000001.rec.part") << "half";
    std::ofstream(dir.path() + "/notes.txt") << "kept";
    HistoryDir history;
    std::string error;
    // Starts at -1 so that the 1 expected below can only come from open().
    int removed = -1;
    ASSERT_TRUE(history.open(dir.path(), error, removed)) << error;
    EXPECT_EQ(removed, 1);
    ASSERT_TRUE(history.save(7, kRecord.data(), 131, error)) << error;
    std::vector<std::string> names = dir.names();
    // Just notes.txt and the new record: the .part file is gone and save() left none behind.
    ASSERT_EQ(names.size(), 2u);
    // directory_iterator promises no order, so pick the name that is not notes.txt.
    const std::string record = names[0] == "notes.txt" ? names[1] : names[0];
    EXPECT_EQ(record.substr(record.size() - 11), "-000007.rec");
    EXPECT_EQ(fs::file_size(dir.path() + "/" + record), 131u);
}

TEST(HistoryDir, ADirectoryThatCannotBeWrittenIsRefusedAtOpen) {
    Dir dir;
    // A regular file at the path makes it unusable as a directory whatever the user's permissions,
    // even for root.
    std::ofstream(dir.path()) << "a file where the directory should be";
    HistoryDir history;
    std::string error;
    int removed = 0;
    EXPECT_FALSE(history.open(dir.path(), error, removed));
    EXPECT_NE(error.find(dir.path()), std::string::npos) << error;
    fs::remove(dir.path());
}

// In a child, so that the size limit binds no one else. Its exit status
// says which check failed.
TEST(HistoryDir, AFailedWriteLeavesNothingAndSaysWhy) {
    struct Case {
        const char* what;
        const char* reason;  // strerror of the failure
    };
    const Case cases[] = {
        {"the file size limit (a full disk fails the same write)", "File too large"},
        {"the directory removed under it", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        HistoryDir history;
        std::string error;
        int removed = 0;
        ASSERT_TRUE(history.open(dir.path(), error, removed)) << error;
        // The expected reason doubles as the switch between the two faults.
        const bool limit = std::string(c.reason) == "File too large";
        // Done after open() has succeeded, so that save() is what meets the missing directory.
        if (!limit) fs::remove_all(dir.path());
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it neither runs Dir's destructor nor carries on with
        // the remaining tests.
        if (pid == 0) {
            // Ignoring SIGXFSZ makes the oversized write fail with EFBIG; by default the signal
            // would kill the child.
            if (limit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit small{100, 100};  // less than a record
                ::setrlimit(RLIMIT_FSIZE, &small);
            }
            std::string why;
            if (history.save(1, kRecord.data(), 131, why)) ::_exit(10);
            if (why.find(c.reason) == std::string::npos) ::_exit(11);
            if (why.find(dir.path()) == std::string::npos) ::_exit(12);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "10: saved anyway; 11: the reason is not named; 12: the path is not named";
        // The other case has no directory left to list.
        if (limit) {
            EXPECT_TRUE(dir.names().empty()) << "a failed write left a file";
        }
    }
}

}  // namespace
