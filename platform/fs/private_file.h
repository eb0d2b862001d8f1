#pragma once
// Small files of the user's own that a later run reads back whole: replaced in one step, so that
// a reader (another process of the user) sees the old file or the new one, never half of one.
//
// Same rules as fs.h: failures return false and set the thread's last error.

#include <cstddef>
#include <string>
#include <string_view>

namespace tgm::fs {

// Replaces the file at `path` with `content`: written into a fresh file beside it that only its
// owner may read or write (mode 0600 whatever the umask), flushed to disk, then renamed over
// `path`. Nothing of a failed attempt stays.
bool ReplaceFilePrivately(const std::string& path, std::string_view content);

// Reads the regular file at `path` whole, never through a link; a file longer than `limit`
// bytes is refused (ERROR_INVALID_DATA).
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& content);

}  // namespace tgm::fs
