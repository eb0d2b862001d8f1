#pragma once
// Time and file names of the daily log: the local clock the logger reads, the line's
// timestamp and the day's file path.

#include <cstddef>
#include <ctime>
#include <string>

namespace tgm::logging {

// Fills `now` with the current local time. Tests replace the system clock with a fixed time.
using LocalTimeSource = void (*)(std::tm& now);
// Sets where every logger of the process takes its time from; null restores the system clock.
void SetLocalTimeSource(LocalTimeSource source);
std::tm LocalNow();

// Width of a timestamp: "Sun Nov 05 01:07:09 PM".
constexpr std::size_t kTimestampLength = 22;
// Writes the timestamp of `time` (12-hour clock with AM/PM, no year) into `out`, which holds
// kTimestampLength characters; no NUL is added.
void FormatTimestamp(const std::tm& time, char* out);

// "logs-20061105.log" for 5 November 2006.
std::string DailyFileName(const std::tm& date);
// Where the log files go: `directory` as given; when it is empty, the executable's folder,
// unless that is a system folder or not writable: then the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state) + "/tgm/logs".
std::string LogFolder(const std::string& directory);

}  // namespace tgm::logging
