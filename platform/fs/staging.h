#pragma once
// What staging a download needs of files and folders: files continued where they end, space
// reserved before the first byte, private folders and the user's cache, a file sealed for its
// check and its run, and the listing and removal of what old runs left.
//
// Same rules as fs.h: failures return false (or an empty UniqueFd) and set the thread's last
// error; descriptors are close-on-exec; openers give the descriptor's owner.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/fs.h"

namespace tgm::fs {

// Opens `path` for writing at its end without emptying it, creating it with `mode` (less the
// umask) when missing; `length` gets the bytes it already holds.
UniqueFd OpenForContinuing(const std::string& path, unsigned mode, std::uint64_t& length);
// Opens `path` (creating it with `mode`, less the umask, when missing) and takes the file's
// exclusive lock without waiting. The lock lasts while the descriptor (or a copy a child
// inherited) is open; an empty owner when another holds it (ERROR_LOCK_VIOLATION) or the file
// can't be opened.
UniqueFd TryLockFile(const std::string& path, unsigned mode);
// Empties an open file; writes go on from its start.
bool Truncate(int file);

enum class Reservation { Reserved, NoSpace, Failed };
// Reserves `bytes` after `offset` without changing the file's length, so that writing them can't
// run out of space. Where the filesystem can't reserve, its free space is compared instead.
// NoSpace gives the bytes free in `freeBytes`.
Reservation ReserveSpace(int file, std::uint64_t offset, std::uint64_t bytes,
                         std::uint64_t& freeBytes);

// Creates one folder only its owner may enter (mode 0700 whatever the umask).
bool CreatePrivateFolder(const std::string& path);
// Creates `path` and any missing parents, each new one private; true when it exists after.
bool CreatePrivateFolders(const std::string& path);
// The user's cache folder: $XDG_CACHE_HOME when set to an absolute path, else ~/.cache; empty
// text when neither is known.
std::string UserCacheFolder();

// The user's runtime folder ($XDG_RUNTIME_DIR, private to the user and emptied at logout) when
// set to an absolute path; empty text otherwise.
std::string UserRuntimeFolder();

// Deletes `path` only when it names a regular file (never a device, a folder or a link).
bool DeleteRegularFile(const std::string& path);

// Moves a file, copying it when the target is on another filesystem (the copy reserves its
// space first: ERROR_DISK_FULL when it can't have it).
bool MoveFile(const std::string& from, const std::string& to);

// Opens a regular file of this user for reading and takes every write permission off it (the
// owner keeps read and execute), so that what is checked through the descriptor is what runs.
// A link, another user's file or anything else is refused (ERROR_ACCESS_DENIED).
UniqueFd OpenSealed(const std::string& path);
// True when `path` still names the open file and the file is still sealed.
bool StillSealed(const std::string& path, int file);

struct Entry {
    std::string name;
    bool folder = false;
    bool ownedByUser = false;  // owned by the effective user
    std::uint64_t size = 0;
    std::time_t modified = 0;
};
// The entries of `folder` whose names read prefix + anything + suffix, links not followed.
bool ListEntries(const std::string& folder, std::string_view prefix, std::string_view suffix,
                 std::vector<Entry>& entries);
// Removes a folder with the files directly inside it (not a deeper tree, never through a link).
bool RemoveFolderAndFiles(const std::string& path);

}  // namespace tgm::fs
