#include "logging/log_time.h"

#include <atomic>

#include "platform/base/text.h"
#include "platform/fs/fs.h"

namespace tgm::logging {
namespace {

std::atomic<LocalTimeSource> g_source{nullptr};

const char kDays[] = "SunMonTueWedThuFriSat";
const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

void TwoDigits(int value, char* out) {
    value = value < 0 ? 0 : value % 100;
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

int Wrap(int value, int count) { return ((value % count) + count) % count; }

}  // namespace

void SetLocalTimeSource(LocalTimeSource source) { g_source.store(source); }

std::tm LocalNow() {
    std::tm now{};
    if (LocalTimeSource source = g_source.load(std::memory_order_relaxed)) {
        source(now);
        return now;
    }
    // The broken-down time changes once a second; converting only then keeps the time-zone
    // work off the path of every line.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cached{};
    std::time_t second = std::time(nullptr);
    if (second != cachedSecond) {
        localtime_r(&second, &cached);
        cachedSecond = second;
    }
    return cached;
}

void FormatTimestamp(const std::tm& time, char* out) {
    // The layout of the C library's asctime (first 19 characters) with the day of the month
    // always two digits, then the 12-hour marker.
    int hour = time.tm_hour;
    const char* marker = hour < 12 ? "AM" : "PM";
    if (hour > 12) hour -= 12;
    if (hour == 0) hour = 12;
    const char* day = kDays + 3 * Wrap(time.tm_wday, 7);
    const char* month = kMonths + 3 * Wrap(time.tm_mon, 12);
    char* p = out;
    p[0] = day[0], p[1] = day[1], p[2] = day[2], p[3] = ' ';
    p[4] = month[0], p[5] = month[1], p[6] = month[2], p[7] = ' ';
    TwoDigits(time.tm_mday, p + 8);
    p[10] = ' ';
    TwoDigits(hour, p + 11);
    p[13] = ':';
    TwoDigits(time.tm_min, p + 14);
    p[16] = ':';
    TwoDigits(time.tm_sec, p + 17);
    p[19] = ' ';
    p[20] = marker[0], p[21] = marker[1];
}

std::string DailyFileName(const std::tm& date) {
    return text::Format("logs-%d%02d%02d.log", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
}

std::string LogFolder(const std::string& directory) {
    if (!directory.empty()) return directory;
    // An installed program's folder is the system's; a build tree's is the developer's own.
    std::string here = fs::ExecutableFolder();
    if (!here.empty() && !fs::IsSystemFolder(here) && fs::FolderWritable(here)) return here;
    return fs::UserStateFolder() + "/tgm/logs";
}

}  // namespace tgm::logging
