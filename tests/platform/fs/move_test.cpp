// Moving a file between folders of one filesystem and of two: a move that can't rename copies,
// and a copy that can't have its room leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/last_error.h"
#include "platform/fs/staging.h"
#include "testing/temp_dir.h"
#include "tests/support/small_filesystem.h"

namespace tgm {
namespace {

using test::ReadFile;
using test::SmallFilesystem;
using test::TempDir;
using test::WriteFile;

// The small filesystem holds 1 MiB, so the 512 KiB file fits on it and the 2 MiB one cannot.
TEST(MoveFileTest, RenamesOrCopiesAcrossFilesystemsAndNeedsRoomForTheCopy) {
    TempDir disk;
    SmallFilesystem small(1024 * 1024);
    // Mounting may not be possible on every machine; the test then skips with the reason given.
    if (!small.mounted()) GTEST_SKIP() << small.reason();
    const std::string fits(512 * 1024, 'f');
    const std::string tooBig(2 * 1024 * 1024, 'b');

    struct Case {
        const char* name;
        std::filesystem::path from, to;
        // A reference, bound to fits or tooBig, which both outlive the cases array.
        const std::string& bytes;
        bool moved;
    };
    const Case cases[] = {
        {"same filesystem", disk / "a", disk / "b", fits, true},
        {"disk to a small filesystem", disk / "c", small / "c", fits, true},
        {"small filesystem to disk", small / "d", disk / "d", fits, true},
        {"no room on the target", disk / "e", small / "e", tooBig, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(c.from, c.bytes));
        // A move within one filesystem renames. Across filesystems it must copy and then remove
        // the source, as the checks below require.
        EXPECT_EQ(c.moved, fs::MoveFile(c.from.string(), c.to.string()));
        if (c.moved) {
            EXPECT_FALSE(std::filesystem::exists(c.from));
            EXPECT_TRUE(ReadFile(c.to) == c.bytes);
            // The moved file is removed, so each case starts with the small filesystem's room free
            // again.
            std::filesystem::remove(c.to);
        } else {
            // Failing for lack of room reports ERROR_DISK_FULL, leaves the source as it was, and
            // removes whatever part of the copy was written.
            EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
            EXPECT_TRUE(ReadFile(c.from) == c.bytes) << "the source was touched";
            EXPECT_FALSE(std::filesystem::exists(c.to)) << "a part of the copy stayed";
        }
    }
}

}  // namespace
}  // namespace tgm
