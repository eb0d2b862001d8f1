/*
 * Drives CLogger with LogTest's fixed clock and temporary folders, then reads back the day's log
 * file to check line layout, level mask, timestamps, message cutting, purging of old files,
 * appending, fallback and failing directories, and the daily size limit. Most tests build a
 * logger, give it a directory and a level mask, log, and compare the file's bytes; the clock's Set
 * moves the time for cases that need another day or hour.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/last_error.h"
#include "platform/fs/fs.h"
#include "testing/temp_dir.h"
#include "tests/logging/log_fixture.h"

namespace tgm {
namespace {

using test::kToday;
using test::LocalTime;
using test::ReadFile;
using test::SplitLines;
using test::TempDir;
using test::WriteFile;

using LoggerTest = test::LogTest;

TEST_F(LoggerTest, WritesTheLineFormatAtEachLevel) {
    CLogger log;
    log.SetDirectory(dir_.str());
    // Mask 15 turns on all four levels; lines for warnings and errors carry '*' before the letter,
    // the others a space, and every line ends in CR LF.
    log.SetLevelMask(15);
    log.Debug("d");
    log.Info("Starting");
    log.Warn("w");
    log.Error("e");
    EXPECT_EQ(LogText(),
              "Sun Nov 05 01:07:09 PM -  D> d\r\n"
              "Sun Nov 05 01:07:09 PM -  I> Starting\r\n"
              "Sun Nov 05 01:07:09 PM - *W> w\r\n"
              "Sun Nov 05 01:07:09 PM - *E> e\r\n");
}

TEST_F(LoggerTest, MaskSelectsLevelsAndTheFileExistsEvenAtZero) {
    struct Case {
        DWORD mask;
        std::string tags;  // tags of the lines written, in order
    };
    // From these cases the bits are debug 1, info 2, warn 4 and error 8: 10 = 2 + 8 gives info and
    // error. With mask 0 nothing is written, but the day's file is still created.
    for (const Case& c : {Case{0, ""}, Case{10, " I*E"}, Case{15, " D I*W*E"}, Case{4, "*W"}}) {
        SCOPED_TRACE(c.mask);
        TempDir dir;
        CLogger log;
        log.SetDirectory(dir.str());
        log.SetLevelMask(c.mask);
        log.Debug("x");
        log.Info("x");
        log.Warn("x");
        log.Error("x");
        ASSERT_TRUE(fs::Exists((dir / kToday).string()));
        std::string tags;
        for (const std::string& line : SplitLines(ReadFile(dir / kToday)))
            tags += line.substr(25, 2);
        EXPECT_EQ(tags, c.tags);
    }
}

TEST_F(LoggerTest, TimestampUsesTheTwelveHourClockAndTheFileTheDate) {
    struct Case {
        std::tm now;
        const char* file;
        const char* stamp;
    };
    // Hours 0 and 12 both print as 12, AM before noon and PM from noon, so 13:05 prints as 01:05
    // PM; the file name is logs-YYYYMMDD.log for the clock's day.
    const Case cases[] = {
        {LocalTime(2026, 3, 7, 0, 15, 0), "logs-20260307.log", "Sat Mar 07 12:15:00 AM"},
        {LocalTime(2026, 3, 7, 12, 15, 0), "logs-20260307.log", "Sat Mar 07 12:15:00 PM"},
        {LocalTime(2026, 3, 7, 13, 5, 0), "logs-20260307.log", "Sat Mar 07 01:05:00 PM"},
        {LocalTime(2026, 3, 7, 11, 59, 59), "logs-20260307.log", "Sat Mar 07 11:59:59 AM"},
        {LocalTime(2006, 1, 2, 12, 30, 5), "logs-20060102.log", "Mon Jan 02 12:30:05 PM"},
        {LocalTime(2026, 12, 31, 23, 0, 9), "logs-20261231.log", "Thu Dec 31 11:00:09 PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stamp);
        // The clock is set before the logger opens its file, since the file name comes from the
        // time at opening.
        clock_.Set(c.now);
        TempDir dir;
        CLogger log;
        log.SetDirectory(dir.str());
        log.SetLevelMask(CLogger::LevelInfo);
        log.Info("t");
        EXPECT_EQ(ReadFile(dir / c.file), std::string(c.stamp) + " -  I> t\r\n");
    }
}

TEST_F(LoggerTest, LongMessagesAreCutAt1023BytesWithoutSplittingACharacter) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    const std::string eAcute = "\xC3\xA9";    // two bytes
    struct Case {
        const char* name;
        std::string message;
        std::string written;
    };
    // The cut is 1023 bytes, backed up to the start of a UTF-8 character: 1022 bytes plus a
    // two-byte character would end at byte 1024, so only the 1022 remain, while 1020 plus a
    // three-byte character ends exactly at 1023 and is kept whole. A run of bytes that form no
    // character is cut at 1023 exactly, and a message ends at its first NUL.
    const Case cases[] = {
        {"1500 bytes", std::string(1500, 'a'), std::string(1023, 'a')},
        {"1024 bytes", std::string(1024, 'b'), std::string(1023, 'b')},
        {"1023 bytes", std::string(1023, 'c'), std::string(1023, 'c')},
        {"two-byte character across the cut", std::string(1022, 'd') + eAcute,
         std::string(1022, 'd')},
        {"three-byte character across the cut", std::string(1021, 'e') + euro + "f",
         std::string(1021, 'e')},
        {"character ending at the cut", std::string(1020, 'g') + euro + "h",
         std::string(1020, 'g') + euro},
        {"bytes that are not UTF-8 at the cut", std::string(1500, '\xA9'),
         std::string(1023, '\xA9')},
        {"empty", "", ""},
        {"ends at its first NUL", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CLogger log;
        log.SetDirectory(dir.str());
        log.SetLevelMask(CLogger::LevelWarn);
        log.Warn(c.message);
        EXPECT_EQ(ReadFile(dir / kToday), "Sun Nov 05 01:07:09 PM - *W> " + c.written + "\r\n");
    }
}

TEST_F(LoggerTest, OpenPurgesToFiveFilesByName) {
    struct Case {
        const char* name;
        std::vector<std::string> present;    // besides today's file
        std::vector<std::string> kept;       // log files left, today's included
        const char* danglingLink = nullptr;  // a link to nothing by that name, left alone
    };
    // At most five logs*.log files are kept, deleting the first by name: seven dated files lose
    // the two oldest; "logs-old.log" sorts after the digits and so is kept; today's file sorts
    // before "logs-a.log" but is kept and "logs-a.log" goes instead.
    const Case cases[] = {
        {"seven dated files",
         {"logs-20061030.log", "logs-20061031.log", "logs-20061101.log", "logs-20061102.log",
          "logs-20061103.log", "logs-20061104.log"},
         {"logs-20061101.log", "logs-20061102.log", "logs-20061103.log", "logs-20061104.log",
          kToday}},
        {"logs-old.log counts and sorts after the dates",
         {"logs-20061031.log", "logs-20061101.log", "logs-20061102.log", "logs-20061103.log",
          "logs-20061104.log", "logs-old.log"},
         {"logs-20061102.log", "logs-20061103.log", "logs-20061104.log", kToday, "logs-old.log"}},
        {"five files, nothing to do",
         {"logs-20061101.log", "logs-20061102.log", "logs-20061103.log", "logs-20061104.log"},
         {"logs-20061101.log", "logs-20061102.log", "logs-20061103.log", "logs-20061104.log",
          kToday}},
        {"today's file is never the one deleted",
         {"logs-a.log", "logs-b.log", "logs-c.log", "logs-d.log", "logs-e.log"},
         {kToday, "logs-b.log", "logs-c.log", "logs-d.log", "logs-e.log"}},
        {"a dangling link is skipped and the rest purged",
         {"logs-20061030.log", "logs-20061031.log", "logs-20061101.log", "logs-20061102.log",
          "logs-20061103.log", "logs-20061104.log"},
         {"logs-20061101.log", "logs-20061102.log", "logs-20061103.log", "logs-20061104.log",
          kToday},
         "logs-19990101.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& name : c.present) ASSERT_TRUE(WriteFile(dir / name, "old\r\n"));
        // notes.txt and logs-x.txt lack the logs prefix or the .log suffix, so they are never
        // counted or deleted.
        ASSERT_TRUE(WriteFile(dir / "notes.txt", ""));
        ASSERT_TRUE(WriteFile(dir / "logs-x.txt", ""));
        if (c.danglingLink != nullptr)
            std::filesystem::create_symlink(dir / "nowhere", dir / c.danglingLink);
        CLogger log;
        // Setting the directory alone opens today's file and purges, with no line logged.
        log.SetDirectory(dir.str());
        std::vector<std::string> kept;
        ASSERT_TRUE(fs::ListNames(dir.str(), "logs", ".log", kept));
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, c.kept);
        EXPECT_TRUE(fs::Exists((dir / "notes.txt").string()));
        EXPECT_TRUE(fs::Exists((dir / "logs-x.txt").string()));
        if (c.danglingLink != nullptr) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir / c.danglingLink));
        }
    }
}

// The mask is set before the directory here, showing the order of the two calls does not matter.
TEST_F(LoggerTest, ExistingFileOfTheDayIsAppendedTo) {
    ASSERT_TRUE(WriteFile(dir_ / kToday, "earlier\r\n"));
    CLogger log;
    log.SetLevelMask(CLogger::LevelError);
    log.SetDirectory(dir_.str());
    log.Error("again");
    // Reopening appends to the same day's file rather than truncating it.
    log.SetDirectory(dir_.str());  // reopening keeps what is there
    log.Error("more");
    EXPECT_EQ(SplitLines(LogText()),
              (std::vector<std::string>{"earlier", "Sun Nov 05 01:07:09 PM - *E> again",
                                        "Sun Nov 05 01:07:09 PM - *E> more"}));
}

TEST_F(LoggerTest, NoDirectoryMeansTheExecutablesFolder) {
    // A date no other run uses, so the file is ours to remove.
    clock_.Set(LocalTime(1999, 2, 3, 4, 5, 6));
    const std::string path = fs::ExecutableFolder() + "/logs-19990203.log";
    fs::DeleteFile(path);
    {
        CLogger log;  // never given a directory: the first line opens the file
        log.SetLevelMask(CLogger::LevelInfo);
        log.Info("lazy");
        CLogger other;
        // An empty directory behaves as no directory: both loggers write to the same file in the
        // executable's folder, in the order they logged.
        other.SetDirectory("");
        other.SetLevelMask(CLogger::LevelInfo);
        other.Info("empty");
    }
    std::string text = ReadFile(path);
    fs::DeleteFile(path);
    EXPECT_EQ(text,
              "Wed Feb 03 04:05:06 AM -  I> lazy\r\n"
              "Wed Feb 03 04:05:06 AM -  I> empty\r\n");
}

TEST_F(LoggerTest, UnusableDirectoryDropsLinesSilentlyUntilTheNextSetDirectory) {
    ASSERT_TRUE(WriteFile(dir_ / "plain-file", ""));
    // One path that does not exist and one that is a plain file, both unusable as a folder.
    for (std::string bad : {(dir_ / "missing").string(), (dir_ / "plain-file").string()}) {
        SCOPED_TRACE(bad);
        CLogger log;
        log.SetLevelMask(15);
        // A known last error shows the failed open neither changes it nor reports anything.
        SetLastError(42);
        log.SetDirectory(bad);
        log.Error("lost");
        EXPECT_EQ(GetLastError(), 42u);  // the caller's last error is left alone
        EXPECT_FALSE(fs::Exists(bad + "/" + kToday));

        // The failed open counts as an open: the folder appearing later changes nothing...
        if (!fs::Exists(bad)) {
            ASSERT_TRUE(fs::CreateFolder(bad));
            log.Error("still lost");
            EXPECT_FALSE(fs::Exists(bad + "/" + kToday));
        }
        // ...until the directory is set again.
        log.SetDirectory(dir_.str());
        log.Error("kept");
        EXPECT_EQ(SplitLines(LogText()).back(), "Sun Nov 05 01:07:09 PM - *E> kept");
    }
}

TEST_F(LoggerTest, ReadOnlyDirectoryGetsNoFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    // The folder is made read-only below, so the open fails and no file appears; the test is
    // skipped for root, whose writes ignore the mode.
    std::string ro = (dir_ / "ro").string();
    ASSERT_TRUE(fs::CreateFolder(ro));
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    CLogger log;
    log.SetLevelMask(15);
    log.SetDirectory(ro);
    log.Info("lost");
    EXPECT_FALSE(fs::Exists(ro + "/" + kToday));
    chmod(ro.c_str(), 0755);
}

TEST_F(LoggerTest, DirectoryLongerThan259CharactersIsUsedWhole) {
    std::string deep = dir_.str();
    // 40-character folders are added one by one until the path passes 300 characters, well past
    // 259.
    while (deep.size() <= 300) {
        deep += "/" + std::string(40, 'n');
        ASSERT_TRUE(fs::CreateFolder(deep));
    }
    CLogger log;
    log.SetLevelMask(CLogger::LevelInfo);
    log.SetDirectory(deep);
    log.Info("deep");
    EXPECT_EQ(ReadFile(deep + "/" + kToday), "Sun Nov 05 01:07:09 PM -  I> deep\r\n");
}

// Two loggers with descriptors of their own on one day's file: two processes appending to it.
TEST_F(LoggerTest, ADaysFileStopsAt64MiBWithOneNoticeWhoeverFindsItFull) {
    const std::filesystem::path file = dir_ / kToday;
    // Sparse, just below the size where no line of the longest kind fits any more.
    const std::uintmax_t start = CLogger::kFileLimit - 1100;
    ASSERT_TRUE(WriteFile(file, ""));
    std::filesystem::resize_file(file, start);
    auto tail = [&] {
        // Only the part past the sparse start is read back, so the comparison skips the megabytes
        // of zeros before it.
        std::ifstream in(file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    CLogger first, second;
    for (CLogger* log : {&first, &second}) {
        log->SetDirectory(dir_.str());
        log->SetLevelMask(15);
    }

    first.Info("a");
    second.Error("b");  // 1036 bytes left: a line of 1054 would not fit any more
    first.Info("c");    // finds the file full and says so
    second.Warn("d");   // finds it full, already with the notice
    first.Error("e");
    const std::string notice = "Sun Nov 05 01:07:09 PM - *W> The log file " + file.string() +
                               " reached 64 MiB; nothing more is written to it today.\r\n";
    const std::string expected =
        "Sun Nov 05 01:07:09 PM -  I> a\r\n"
        "Sun Nov 05 01:07:09 PM - *E> b\r\n" +
        notice;
    EXPECT_EQ(tail(), expected);

    // A logger that opens the full file later adds nothing either.
    CLogger later;
    later.SetDirectory(dir_.str());
    later.SetLevelMask(15);
    later.Error("f");
    EXPECT_EQ(tail(), expected);

    // The next day starts a file of its own.
    clock_.Set(LocalTime(2006, 11, 6, 9, 0, 0));
    later.SetDirectory(dir_.str());
    later.Info("next day");
    EXPECT_EQ(ReadFile(dir_ / "logs-20061106.log"), "Mon Nov 06 09:00:00 AM -  I> next day\r\n");
}

}  // namespace
}  // namespace tgm
