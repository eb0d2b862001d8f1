/*
 * Keeps one small text file per running game in the user's shared state folder: holding the file's
 * exclusive flock marks a living watcher, and the file's modification time is its last sign of
 * life. Create serializes a record under a temporary name, locks it and hard-links it into place.
 * Adopt reopens an existing record whose lock is free. SetGroup rewrites the text in place, Touch
 * refreshes the time, and Remove unlinks the file only while it is still the one held. Readers
 * parse the text back through ReadOpen and probe the lock with a non-blocking try to report
 * whether the record is watched.
 */
#include "operations/session_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>

#include "logging/log_escape.h"
#include "operations/user_folder.h"
#include "platform/base/last_error.h"
#include "platform/fs/staging.h"
#include "transfer/sha1.h"

namespace tgm {
namespace {

constexpr char kHeader[] = "tgm-session 1\n";
constexpr char kSuffix[] = ".session";
// The group is written at a fixed width, so that it is filled in place once the game started.
constexpr int kGroupDigits = 10;
constexpr std::size_t kRecordLimit = 64 * 1024;

// The id line ends the text with no newline: Parse takes everything after "id " to the end as the
// game ID.
std::string Serialize(const SessionInfo& info) {
    char group[kGroupDigits + 1];
    // Zero-padded to kGroupDigits, so group 4321 is written as "0000004321" and the text keeps its
    // length when SetGroup rewrites it.
    std::snprintf(group, sizeof group, "%0*d", kGroupDigits, static_cast<int>(info.group));
    return std::string(kHeader) + "group " + group + "\nstarted " + std::to_string(info.started) +
           "\nby " + EscapeForLog(info.startedBy) + "\nid " + info.gameId;
}

// Splits off the next "NAME VALUE\n" line; false when it is not there.
bool Field(std::string_view& rest, std::string_view name, std::string_view& value) {
    // The name must be followed by a space. For example, with "group 0000004321\nstarted ..." the
    // value is "0000004321" and rest then starts at "started". After a false return, rest may be
    // partly consumed, but Parse gives up in that case anyway.
    if (!rest.starts_with(name) || rest.size() <= name.size() || rest[name.size()] != ' ')
        return false;
    rest.remove_prefix(name.size() + 1);
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    value = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    // The whole text must be consumed, so "12x", empty text and out-of-range values all fail,
    // while leading zeros parse ("0000004321" gives 4321).
    auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && at == text.data() + text.size();
}

// The header must match exactly, and the fields must come in Serialize's order: group, started,
// by, then id.
std::optional<SessionInfo> Parse(std::string_view text) {
    if (!text.starts_with(kHeader)) return std::nullopt;
    text.remove_prefix(sizeof kHeader - 1);
    std::string_view group, started, by;
    SessionInfo info;
    if (!Field(text, "group", group) || !Field(text, "started", started) ||
        !Field(text, "by", by) || !text.starts_with("id "))
        return std::nullopt;
    if (!ParseNumber(group, info.group) || !ParseNumber(started, info.started)) return std::nullopt;
    info.startedBy = std::string(by);
    info.gameId = std::string(text.substr(3));
    return info;
}

// The record of an open file, with its time as the last sign of life.
std::optional<SessionInfo> ReadOpen(int fd) {
    struct stat st {};
    // Refuses anything that is not a regular file, and records over 64 KiB, before allocating the
    // buffer.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kRecordLimit)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    // A short read, for example of a file shrunk after fstat, gives nullopt rather than a
    // truncated parse.
    if (::pread(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return std::nullopt;
    std::optional<SessionInfo> info = Parse(text);
    if (info) info->lastSeen = st.st_mtim.tv_sec;
    return info;
}

bool Watched(int fd) {
    // Succeeding means nobody holds the lock, so it is released at once. Failing with EWOULDBLOCK
    // means another open file holds it. Any other error reports the record as unwatched.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::optional<ReadRecord> ReadPath(const std::string& path) {
    // O_NOFOLLOW refuses a symlink under the record's name. O_NONBLOCK keeps open from waiting on
    // a FIFO, which ReadOpen then rejects as not regular.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    std::optional<SessionInfo> info = ReadOpen(fd.get());
    if (!info) return std::nullopt;
    return ReadRecord{std::move(*info), Watched(fd.get())};
}

}  // namespace

std::string SessionFolder() { return UserStateFolder("sessions"); }

std::string SessionRecordPath(const std::string& gameId) {
    const std::string folder = SessionFolder();
    // An empty folder yields an empty path, which every caller treats as having no record.
    return folder.empty() ? folder : folder + "/" + DigestName(gameId) + kSuffix;
}

std::optional<SessionRecord> SessionRecord::Create(const SessionInfo& info, std::string* error) {
    const std::string folder = SessionFolder();
    if (folder.empty() || !fs::CreatePrivateFolders(folder)) {
        *error = folder.empty() ? "no runtime or cache folder is known"
                                : SystemErrorText(GetLastError());
        return std::nullopt;
    }
    // Written and locked under a name of its own, then linked into place: a reader never sees a
    // half-written record, and of two starts at once only one link succeeds.
    std::string temporary = folder + "/.new-XXXXXX";
    // mkostemp replaces the X's in place, so temporary holds the real file name afterwards. Its
    // leading dot keeps ReadSessionRecords from listing it.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        *error = SystemErrorText(ErrorFromErrno(errno));
        return std::nullopt;
    }
    const std::string text = Serialize(info);
    // The lock is taken before the link, so the record is already locked the moment it becomes
    // visible. The link shares the inode, and therefore the lock.
    const bool written =
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int linked =
        written ? ::link(temporary.c_str(), SessionRecordPath(info.gameId).c_str()) : -1;
    // errno is saved before unlink can overwrite it. The temporary name is removed in every case,
    // and on success the file lives on under the linked name.
    const int linkErrno = errno;
    ::unlink(temporary.c_str());
    // EEXIST yields an empty error: a record is already in place, so the game runs or another
    // start won.
    if (linked != 0) {
        *error = !written              ? SystemErrorText(ErrorFromErrno(linkErrno))
                 : linkErrno == EEXIST ? std::string()
                                       : SystemErrorText(ErrorFromErrno(linkErrno));
        return std::nullopt;
    }
    return SessionRecord(std::move(fd), info);
}

std::optional<SessionRecord> SessionRecord::Adopt(const std::string& gameId) {
    const std::string path = SessionRecordPath(gameId);
    if (path.empty()) return std::nullopt;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // The non-blocking lock fails while the record's watcher is alive, so only an orphaned record
    // can be adopted.
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // The file may have been settled and replaced while we opened it: only the one in place.
    struct stat held {
    }, placed{};
    // If the inode held differs from the one at the path, a Remove and a new Create happened in
    // between, and the held file is stale.
    if (::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &placed) != 0 ||
        held.st_ino != placed.st_ino)
        return std::nullopt;
    std::optional<SessionInfo> info = ReadOpen(fd.get());
    if (!info) return std::nullopt;
    return SessionRecord(std::move(fd), std::move(*info));
}

bool SessionRecord::SetGroup(pid_t group) {
    info_.group = group;
    const std::string text = Serialize(info_);
    // Writes from offset 0 without truncating. This is correct only because the fixed-width group
    // keeps the text the same length.
    return ::pwrite(fd_.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// futimens with null sets the times to now, and lastSeen is then read back from the file so it
// matches what readers see.
void SessionRecord::Touch() {
    ::futimens(fd_.get(), nullptr);
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0) info_.lastSeen = st.st_mtim.tv_sec;
}

void SessionRecord::Remove() {
    const std::string path = SessionRecordPath(info_.gameId);
    struct stat held {
    }, placed{};
    // Unlinks only if the path still names the held inode, so a newer record of the same game is
    // left alone.
    if (::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &placed) == 0 &&
        held.st_ino == placed.st_ino)
        ::unlink(path.c_str());
    // Closing the descriptor releases the lock.
    fd_.reset();
}

std::optional<ReadRecord> ReadSessionRecord(const std::string& gameId) {
    const std::string path = SessionRecordPath(gameId);
    if (path.empty()) return std::nullopt;
    return ReadPath(path);
}

std::vector<ReadRecord> ReadSessionRecords() {
    std::vector<ReadRecord> records;
    const std::string folder = SessionFolder();
    if (folder.empty()) return records;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return records;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // The dot test also drops ".", ".." and Create's temporaries.
        if (!name.ends_with(kSuffix) || name.starts_with(".")) continue;
        // Unreadable or malformed entries are skipped silently.
        if (auto record = ReadPath(folder + "/" + std::string(name))) records.push_back(*record);
    }
    return records;
}

}  // namespace tgm
