#include "logging/logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "logging/failure_cause.h"
#include "logging/log_time.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/file_io.h"
#include "platform/fs/fs.h"

namespace tgm {
namespace {

constexpr std::size_t kMessageLimit = 1023;  // bytes kept of a message
constexpr const char* kPattern[] = {"logs", ".log"};
// Room for the longest line: timestamp, " - ", tag, "> ", 1023 bytes, CR LF.
constexpr std::size_t kLongestLine = logging::kTimestampLength + 7 + kMessageLimit + 2;
// How the notice of a full file ends: a logger that finds the file full and ending so knows
// another one has said it already.
constexpr std::string_view kFullNoticeEnd = " reached 64 MiB; nothing more is written to it today.";

// One formed line; the timestamp is written in last, under the logger's lock.
struct LogLine {
    char bytes[kLongestLine];
    std::size_t length = 0;
};

// Keeps the caller's last error: logging never disturbs what a failed call left for it.
class LastErrorKeeper {
  public:
    LastErrorKeeper() : saved_(GetLastError()) {}
    ~LastErrorKeeper() { SetLastError(saved_); }

  private:
    DWORD saved_;
};

const char* Tag(DWORD level) {
    switch (level) {
        case CLogger::LevelDebug:
            return " D";
        case CLogger::LevelInfo:
            return " I";
        case CLogger::LevelWarn:
            return "*W";
        default:
            return "*E";
    }
}

LogLine FormLine(DWORD level, const std::string& message) {
    LogLine line;
    char* const out = line.bytes;
    std::size_t length = logging::kTimestampLength;
    std::memcpy(out + length, " - ", 3);
    std::memcpy(out + length + 3, Tag(level), 2);
    std::memcpy(out + length + 5, "> ", 2);
    length += 7;

    // The message is a C text: it ends at its first NUL. Only the bytes that can be kept, and
    // the one after them that decides the cut, are looked at.
    std::string_view text(message.data(), std::min(message.size(), kMessageLimit + 1));
    if (const void* nul = std::memchr(text.data(), '\0', text.size()))
        text =
            text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
    std::size_t kept = text::Utf8PrefixLength(text, kMessageLimit);
    // A UTF-8 sequence is at most four bytes: stepping back further means the bytes at the cut
    // are not UTF-8 at all, and the message keeps its full 1023 bytes.
    if (text.size() > kMessageLimit && kept + 3 < kMessageLimit) kept = kMessageLimit;
    std::memcpy(out + length, text.data(), kept);
    length += kept;
    std::memcpy(out + length, "\r\n", 2);
    line.length = length + 2;
    return line;
}

}  // namespace

CLogger::CLogger() = default;

CLogger::~CLogger() = default;

void CLogger::Debug(const std::string& message) {
    if (levelMask_.load(std::memory_order_relaxed) & LevelDebug) WriteLine(LevelDebug, message);
}

void CLogger::Info(const std::string& message) {
    if (levelMask_.load(std::memory_order_relaxed) & LevelInfo) WriteLine(LevelInfo, message);
}

void CLogger::Warn(const std::string& message) {
    if (levelMask_.load(std::memory_order_relaxed) & LevelWarn) WriteLine(LevelWarn, message);
}

void CLogger::Error(const std::string& message) {
    NoteFailureCause(message);
    if (levelMask_.load(std::memory_order_relaxed) & LevelError) WriteLine(LevelError, message);
}

void CLogger::SetDirectory(const std::string& path) {
    LastErrorKeeper keeper;
    std::lock_guard lock(lock_);
    directory_ = path;
    CloseFile();
    Open();
}

void CLogger::SetLevelMask(DWORD mask) { levelMask_.store(mask, std::memory_order_relaxed); }

void CLogger::CloseFile() { file_.reset(); }

void CLogger::Open() {
    // A directory longer than the platform's 259 characters is used whole: cutting it would
    // send the log to some other folder.
    std::string folder = logging::LogFolder(directory_);
    if (directory_.empty()) fs::CreateFolders(folder);  // the user's state folder may be new
    std::string name = logging::DailyFileName(logging::LocalNow());
    path_ = folder + "/" + name;
    file_ = fs::OpenForAppend(path_);
    opened_ = true;
    full_ = false;
    sizeKnown_ = false;
    Purge(folder, name);
}

void CLogger::Purge(const std::string& folder, const std::string& keepName) {
    std::vector<std::string> names;
    if (!fs::ListNames(folder, kPattern[0], kPattern[1], names)) return;
    if (names.size() <= static_cast<std::size_t>(maxLogFiles_)) return;
    std::sort(names.begin(), names.end());
    std::size_t excess = names.size() - static_cast<std::size_t>(maxLogFiles_);
    // The first names in order are the oldest days. The file just opened is never among the
    // victims, even when names that sort after the dates (logs-old.log) would put it there:
    // deleting it would lose every line of the day.
    for (const std::string& name : names) {
        if (excess == 0) break;
        if (name == keepName) continue;
        fs::DeleteFile(folder + "/" + name);
        --excess;
    }
}

void CLogger::WriteLine(DWORD level, const std::string& message) {
    LogLine line = FormLine(level, message);
    LastErrorKeeper keeper;
    std::lock_guard lock(lock_);
    if (!opened_) Open();
    if (!file_.valid() || !HasRoom()) return;
    // Stamped under the lock so that the times in the file never go backwards.
    logging::FormatTimestamp(logging::LocalNow(), line.bytes);
    // The file is open for appending: the move to its end and the write are one step, also
    // against other processes writing the same day's file.
    if (fs::Write(file_.get(), line.bytes, line.length)) writtenSince_ += line.length;
}

bool CLogger::HasRoom() {
    if (full_) return false;
    // The size is looked up again after 64 KiB of this logger's own lines, and before every line
    // once the file may be that near the limit; another process's lines in between can carry
    // the file past the limit by no more than that.
    constexpr std::uint64_t kLookAgain = 64 * 1024;
    if (sizeKnown_ && writtenSince_ < kLookAgain &&
        sizeSeen_ + writtenSince_ + kLookAgain + kLongestLine <= kFileLimit)
        return true;
    std::uint64_t size = 0;
    // A size that can't be read leaves the file as it was before the limit existed.
    if (!fs::FileSize(file_.get(), size)) return true;
    sizeSeen_ = size;
    writtenSince_ = 0;
    sizeKnown_ = true;
    // Any line fits below the limit: so whoever finds no room, no longer line comes after it.
    if (size + kLongestLine <= kFileLimit) return true;
    full_ = true;
    if (!(levelMask_.load(std::memory_order_relaxed) & LevelWarn) || EndsWithFullNotice(size))
        return false;
    LogLine notice = FormLine(
        LevelWarn, text::Format("The log file %s", path_.c_str()) + std::string(kFullNoticeEnd));
    logging::FormatTimestamp(logging::LocalNow(), notice.bytes);
    fs::Write(file_.get(), notice.bytes, notice.length);
    return false;
}

bool CLogger::EndsWithFullNotice(std::uint64_t size) const {
    const std::size_t tail = kFullNoticeEnd.size() + 2;  // and CR LF
    if (size < tail) return false;
    UniqueFd reader = fs::OpenForReading(path_);
    char bytes[kFullNoticeEnd.size() + 2];
    std::size_t got = 0;
    return reader.valid() && fs::ReadAt(reader.get(), size - tail, bytes, tail, got) &&
           got == tail && std::string_view(bytes, tail - 2) == kFullNoticeEnd;
}

CLogger& Logger() {
    // Never destroyed: a worker thread that was abandoned may still log while the process
    // ends. The file itself is closed when the module goes.
    static CLogger* const logger = [] {
        std::atexit([] {
            CLogger& l = Logger();
            std::lock_guard lock(l.lock_);
            l.CloseFile();
            l.opened_ = true;
        });
        return new CLogger();
    }();
    return *logger;
}

}  // namespace tgm
