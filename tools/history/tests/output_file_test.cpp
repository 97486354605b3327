// OutputFile over every kind of path a user may name: what each is left
// holding, and that nothing is left beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/OutputTargets.h"
#include "tests/support/TempDir.h"
#include "tools/history/OutputFile.h"

namespace {

constexpr char kText[] = "time,round\n1,2\n";

TEST(OutputFile, EachKindOfPathIsWrittenAsWhatItIs) {
    for (const TargetCase& c : kTargetCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        OutputTarget target(c.kind, dir.path());
        if (!target.skipped().empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << target.skipped() << "\n";
            continue;
        }
        // create gets the write end as its second argument; what comes out of the read end goes to
        // received, so output sent there is checked like a file's.
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        target.start_reading();
        OutputFile out;
        // Each step runs only if the one before succeeded, so r keeps the first failure for the
        // checks below.
        StoreResult r = out.create(target.argument(), pipe_fds[1]);
        if (r.ok()) r = out.write(kText);
        if (r.ok()) r = out.finish();
        ::close(pipe_fds[1]);
        std::string piped(sizeof kText, '\0');
        // The write end is closed first: with nothing written the read then returns 0 instead of
        // waiting. The buffer holds 16 bytes for 15 of text, so one byte too many would show.
        const ssize_t n = ::read(pipe_fds[0], piped.data(), piped.size());
        piped.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        ::close(pipe_fds[0]);
        const std::string got = target.received(piped);

        if (c.written) {
            EXPECT_TRUE(r.ok()) << r.message;
            // For a character device only success is checked, not the content.
            if (c.kind != TargetKind::char_device) {
                EXPECT_EQ(got, kText);
            }
        } else {
            EXPECT_EQ(r.outcome, StoreOutcome::not_a_file) << r.message;
            EXPECT_EQ(r.message, target.argument() + ": not a file to write (a directory)");
        }
        EXPECT_EQ(target.intact(), "");
    }
}

TEST(OutputFile, LeftUnfinishedNothingOfItStays) {
    for (const TargetCase& c : kTargetCases) {
        if (c.kind != TargetKind::regular && c.kind != TargetKind::symlink &&
            c.kind != TargetKind::dangling_symlink)
            continue;
        SCOPED_TRACE(c.name);
        TempDir dir;
        OutputTarget target(c.kind, dir.path());
        const std::string before = target.received({});
        {
            // The block ends without finish, so the destructor has to discard the half-written
            // text; the target's content is then compared with what it was before.
            OutputFile out;
            ASSERT_TRUE(out.create(target.argument()).ok());
            ASSERT_TRUE(out.write("half").ok());
        }
        EXPECT_EQ(target.received({}), before) << "the old file was touched";
        EXPECT_EQ(target.intact(), "");
    }
}

}  // namespace
