// Files and folders: each case says what the system service does.
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/last_error.h"
#include "testing/temp_dir.h"

namespace tgm {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The folder has no trailing slash and holds this test binary, platform_fs_test.
TEST(FsTest, ExecutableFolderHoldsTheRunningProgram) {
    std::string folder = fs::ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    EXPECT_TRUE(fs::Exists(folder + "/platform_fs_test"));
}

TEST(FsTest, AppendKeepsContentsAndEveryHandleWritesAtTheEnd) {
    TempDir dir;
    std::string path = (dir / "log.txt").string();
    ASSERT_TRUE(WriteFile(path, "old\n"));
    {
        // Both handles are opened before either writes, so each starts with its own position.
        const UniqueFd a = fs::OpenForAppend(path);
        const UniqueFd b = fs::OpenForAppend(path);
        ASSERT_TRUE(a.valid());
        ASSERT_TRUE(b.valid());
        // Two writers of one file: neither overwrites the other's bytes.
        EXPECT_TRUE(fs::Write(a.get(), "one\n", 4));
        EXPECT_TRUE(fs::Write(b.get(), "two\n", 4));
        // Moving a's position explicitly changes nothing about where appends land. The expected
        // text puts "three" after "two", as append mode does for every write.
        EXPECT_TRUE(fs::SeekToEnd(a.get()));
        EXPECT_TRUE(fs::Write(a.get(), "three\n", 6));
        // The handle carries FD_CLOEXEC, so processes started later do not inherit it.
        EXPECT_NE(fcntl(a.get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(ReadFile(path), "old\none\ntwo\nthree\n");
}

TEST(FsTest, OpenCreatesTheFileButNotItsFolder) {
    TempDir dir;
    EXPECT_TRUE(fs::OpenForAppend((dir / "new.log").string()).valid());
    EXPECT_TRUE(fs::Exists((dir / "new.log").string()));

    // Cleared first, so the check reads the code set by this failure and not a leftover.
    SetLastError(0);
    EXPECT_FALSE(fs::OpenForAppend((dir / "missing" / "x.log").string()).valid());
    // A missing folder on the path gives ERROR_FILE_NOT_FOUND, while a plain file used as a folder
    // below gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(WriteFile(dir / "plain", ""));
    EXPECT_FALSE(fs::OpenForAppend((dir / "plain" / "x.log").string()).valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FsTest, ListNamesMatchesPrefixStarSuffixAndSkipsFolders) {
    TempDir dir;
    // Three names match prefix "logs" and suffix ".log", with "logs.log" matching through an empty
    // middle. "logs-1.log.bak" and "LOGS-2.LOG" fail on the suffix or on case, "xlogs-1.log" and
    // "log.log" on the prefix, and "logs" has no suffix.
    for (const char* name : {"logs-20260101.log", "logs.log", "logs-old.log", "log.log",
                             "logs-1.log.bak", "xlogs-1.log", "LOGS-2.LOG", "logs"})
        ASSERT_TRUE(WriteFile(dir / name, ""));
    // This folder's name matches the pattern, so it shows that folders are left out.
    ASSERT_TRUE(fs::CreateFolder((dir / "logs-folder.log").string()));
    // Starts with "stale" so the result shows ListNames replaces the vector's contents rather than
    // appending to them.
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(fs::ListNames(dir.str(), "logs", ".log", names));
    // Sorted because the listing order is not fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"logs-20260101.log", "logs-old.log", "logs.log"}));

    SetLastError(0);
    EXPECT_FALSE(fs::ListNames((dir / "missing").string(), "", "", names));
    // On failure the vector is emptied too, and the error code says why.
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FsTest, FoldersAndDeletion) {
    TempDir dir;
    std::string sub = (dir / "sub").string();
    ASSERT_TRUE(fs::CreateFolder(sub));
    // A second create of the same folder fails with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(fs::CreateFolder(sub));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(WriteFile(sub + "/f", "x"));
    EXPECT_FALSE(fs::RemoveFolder(sub));  // not empty
    EXPECT_FALSE(fs::DeleteFile(sub));    // a folder is not a file
    EXPECT_TRUE(fs::DeleteFile(sub + "/f"));
    EXPECT_FALSE(fs::Exists(sub + "/f"));
    // A second delete fails with ERROR_FILE_NOT_FOUND, so deleting a missing file does not count
    // as success.
    EXPECT_FALSE(fs::DeleteFile(sub + "/f"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(fs::RemoveFolder(sub));
    EXPECT_FALSE(fs::Exists(sub));
}

// Sets (or with null unsets) an environment variable for the object's lifetime.
class EnvVariable {
  public:
    // The old value is saved before anything changes, so the destructor can restore it. had_ tells
    // a variable that was set to "" from one that was unset.
    EnvVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) previous_ = old, had_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVariable() {
        if (had_)
            setenv(name_.c_str(), previous_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    // previous_ holds its own copy, since the pointer getenv returned may not survive a later
    // setenv.
    std::string name_, previous_;
    bool had_ = false;
};

TEST(FsTest, TempFolderFollowsTmpdir) {
    TempDir dir;
    {
        // The trailing slash must be dropped by TempFolder.
        EnvVariable tmp("TMPDIR", (dir.str() + "/").c_str());
        EXPECT_EQ(fs::TempFolder(), dir.str());
        std::string a, b;
        ASSERT_TRUE(fs::CreateTempFolder("tgm-", a));
        ASSERT_TRUE(fs::CreateTempFolder("tgm-", b));
        EXPECT_NE(a, b);
        // rfind with start position 0 checks only whether a begins with the TMPDIR folder plus
        // "/tgm-".
        EXPECT_EQ(a.rfind(dir.str() + "/tgm-", 0), 0u) << a;
        EXPECT_TRUE(fs::Exists(a));
    }
    {
        // An empty TMPDIR is treated as unset, giving /tmp.
        EnvVariable tmp("TMPDIR", "");
        EXPECT_EQ(fs::TempFolder(), "/tmp");
    }
    {
        EnvVariable tmp("TMPDIR", (dir.str() + "/missing").c_str());
        std::string path = "unchanged";
        EXPECT_FALSE(fs::CreateTempFolder("tgm-", path));
        // On failure the out parameter keeps its old value.
        EXPECT_EQ(path, "unchanged");
    }
}

TEST(FsTest, SystemFoldersAndTheUsersStateFolder) {
    // "/usr2/bin" is not a system folder although it begins with "/usr", and "/tmp/build/host" and
    // a home folder are not either.
    const std::pair<const char*, bool> kFolders[] = {
        {"/usr/bin", true},   {"/usr", true},         {"/opt/tgm/bin", true},     {"/bin", true},
        {"/usr2/bin", false}, {"/home/p/tgm", false}, {"/tmp/build/host", false},
    };
    for (auto [folder, system] : kFolders) EXPECT_EQ(fs::IsSystemFolder(folder), system) << folder;

    {
        EnvVariable state("XDG_STATE_HOME", "/x/state");
        EXPECT_EQ(fs::UserStateFolder(), "/x/state");
    }
    {
        // A relative XDG_STATE_HOME is ignored, and the folder falls back to HOME plus
        // "/.local/state".
        EnvVariable state("XDG_STATE_HOME", "relative/state");
        EnvVariable home("HOME", "/home/p");
        EXPECT_EQ(fs::UserStateFolder(), "/home/p/.local/state");
    }

    TempDir dir;
    const std::string deep = dir.str() + "/a/b/c";
    // With umask 0, the 0700 modes checked below must come from CreateFolders itself. The old mask
    // is restored right after, so later tests run under it.
    const mode_t umaskBefore = umask(0);
    EXPECT_TRUE(fs::CreateFolders(deep));
    umask(umaskBefore);
    for (const char* part : {"/a", "/a/b", "/a/b/c"}) {  // the user's own, whatever the umask
        struct stat st {};
        ASSERT_EQ(stat((dir.str() + part).c_str(), &st), 0) << part;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << part;
    }
    EXPECT_TRUE(fs::CreateFolders(deep));  // already there
    EXPECT_TRUE(fs::FolderWritable(deep));
    ASSERT_TRUE(WriteFile(dir / "file", "x"));
    // A plain file where the folder should be makes CreateFolders fail rather than count as
    // already there.
    EXPECT_FALSE(fs::CreateFolders(dir.str() + "/file"));
    EXPECT_FALSE(fs::FolderWritable(dir.str() + "/missing"));
}

}  // namespace
}  // namespace tgm
