#pragma once
// A logger test's surroundings: a fixed local clock and helpers to read a day's log file.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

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

}  // namespace tgm::test
