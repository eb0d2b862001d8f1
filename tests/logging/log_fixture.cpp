/*
 * Replaces the loggers' local time source with a time held under a mutex, so a test sets the time
 * every logger reads until FixedClock is destroyed, which passes null to the time source setter.
 * LocalTime builds a normalised broken-down time; SplitLines cuts log text at CR LF.
 */
#include "tests/logging/log_fixture.h"

#include <mutex>

#include "logging/log_time.h"

namespace tgm::test {
namespace {

// The time is shared between Set on the test's thread and ReadFixedTime in any logger, so both
// take this lock.
std::mutex g_lock;
std::tm g_now{};

void ReadFixedTime(std::tm& now) {
    std::lock_guard lock(g_lock);
    now = g_now;
}

}  // namespace

std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm and gmtime_r both work in UTC, so no time zone shifts the fields; the round trip
    // normalises them and fills the weekday.
    std::time_t utc = timegm(&t);  // normalises and fills the weekday
    gmtime_r(&utc, &t);
    return t;
}

FixedClock::FixedClock(const std::tm& now) {
    Set(now);
    logging::SetLocalTimeSource(&ReadFixedTime);
}

FixedClock::~FixedClock() { logging::SetLocalTimeSource(nullptr); }

void FixedClock::Set(const std::tm& now) {
    std::lock_guard lock(g_lock);
    g_now = now;
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace tgm::test
