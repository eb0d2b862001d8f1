#pragma once
// Files a download keeps between runs in a folder of the user's cache: the folder's own check,
// files opened without following links, and the space reserved for a file given back.
//
// Same rules as fs.h: failures return false (or an empty UniqueFd) and set the thread's last
// error; descriptors are close-on-exec; openers give the descriptor's owner.

#include <string>

#include "platform/fs/fs.h"

namespace tgm::fs {

// True when `path` itself (not a link) is a folder of the effective user that no one else may
// write to; otherwise false with ERROR_ACCESS_DENIED (or the failure of looking).
bool IsPrivateFolder(const std::string& path);

// Opens `path` for writing from its start, creating it with `mode` (less the umask) or emptying
// it; never through a link, and only a regular file (ERROR_ACCESS_DENIED for anything else).
UniqueFd CreateForWritingNoLink(const std::string& path, unsigned mode);
// Opens a regular file for reading from its start, never through a link.
UniqueFd OpenForReadingNoLink(const std::string& path);

// Gives back the space reserved past the file's end (ReserveSpace of staging.h) and keeps every
// byte the file holds, so that a file no longer written holds no more disk than its length.
bool ReleaseReservedSpace(int file);
// The same for the file at `path` when no one holds its lock (TryLockFile of staging.h) and it is
// a regular file of this user, never through a link; false when it is in use or not ours.
bool ReleaseReservedSpaceOfIdle(const std::string& path);

}  // namespace tgm::fs
