#pragma once
// A logger test's surroundings: a fixed local clock and helpers to read a day's log file.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace tgm::test {

// A local time with the weekday filled in, as the clock would give it.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second);

// Makes every logger read `now` as the current time while the object lives.
class FixedClock {
  public:
    explicit FixedClock(const std::tm& now);
    ~FixedClock();
    void Set(const std::tm& now);
};

// The file's lines, each with its CR LF removed; a last piece without CR LF is kept as is.
std::vector<std::string> SplitLines(const std::string& content);

// The log file of the day the logger tests run on.
inline constexpr const char* kToday = "logs-20061105.log";

// Every logger reads Sunday 5 November 2006, 13:07:09 as the time, and the log has a fresh
// folder of its own.
class LogTest : public ::testing::Test {
  protected:
    FixedClock clock_{LocalTime(2006, 11, 5, 13, 7, 9)};
    TempDir dir_;
    std::string LogText() { return ReadFile(dir_ / kToday); }
};

}  // namespace tgm::test
