// Many threads logging at once, and a control's thread moving the log meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "logging/logger.h"
#include "testing/temp_dir.h"
#include "tests/logging/log_fixture.h"

namespace tgm {
namespace {

using test::kToday;
using test::ReadFile;
using test::SplitLines;
using test::TempDir;

using LoggerThreadsTest = test::LogTest;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 400;

// Checks that every line is whole and that each thread's lines keep their order; returns the
// number of lines per thread.
std::map<int, int> CheckLines(const std::string& content) {
    static const std::regex kLine(
        R"(Sun Nov 05 01:07:09 PM - ( D| I|\*W|\*E)> thread (\d+) line (\d+) x{0,200})");
    std::map<int, int> next;
    for (const std::string& line : SplitLines(content)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "torn line: " << line;
        if (m.empty()) continue;
        int thread = std::stoi(m[2]);
        int number = std::stoi(m[3]);
        EXPECT_GT(number, next.count(thread) ? next[thread] - 1 : -1) << line;
        next[thread] = number + 1;
    }
    // A trailing "\r\n" is required so that the last line was not cut off mid-write.
    EXPECT_TRUE(content.empty() || content.ends_with("\r\n")) << "the file ends inside a line";
    return next;
}

void WriteLines(CLogger& log, int thread) {
    for (int i = 0; i < kLinesPerThread; ++i) {
        std::string message = "thread " + std::to_string(thread) + " line " + std::to_string(i) +
                              " " + std::string((i * 37 + thread * 11) % 200, 'x');
        // i % 4 cycles through all four levels, so each thread writes 100 lines at each level.
        switch (i % 4) {
            case 0:
                log.Debug(message);
                break;
            case 1:
                log.Info(message);
                break;
            case 2:
                log.Warn(message);
                break;
            default:
                log.Error(message);
                break;
        }
    }
}

TEST_F(LoggerThreadsTest, EightThreadsLeaveOnlyWholeLinesInOrder) {
    CLogger log;
    log.SetLevelMask(15);
    log.SetDirectory(dir_.str());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&log, t] { WriteLines(log, t); });
    for (auto& t : threads) t.join();

    std::map<int, int> counts = CheckLines(LogText());
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, next] : counts) EXPECT_EQ(next, kLinesPerThread) << thread;
    EXPECT_EQ(SplitLines(LogText()).size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
}

TEST_F(LoggerThreadsTest, SetDirectoryWhileThreadsWriteLosesNoLine) {
    const TempDir& a = dir_;
    TempDir b;
    CLogger log;
    log.SetLevelMask(15);
    log.SetDirectory(a.str());
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            WriteLines(log, t);
            --running;
        });
    // The main thread keeps moving the log until every writer has finished. Odd i selects a and
    // even i selects b, so the first move is to b.
    for (int i = 0; running > 0; ++i) log.SetDirectory(i % 2 ? a.str() : b.str());
    for (auto& t : threads) t.join();

    // Lines are split across both folders, so only their sum must reach the full count.
    std::string content = ReadFile(a / kToday) + ReadFile(b / kToday);
    EXPECT_EQ(SplitLines(content).size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
    // Order is checked within each file alone, since a thread's lines may alternate between the
    // two folders.
    CheckLines(ReadFile(a / kToday));
    CheckLines(ReadFile(b / kToday));
}

}  // namespace
}  // namespace tgm
