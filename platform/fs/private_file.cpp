/*
 * Writes a small file through a private temporary file beside it, renamed into place so that
 * readers see the old content or the new, and reads one back under a size cap; both report failure
 * through the thread's last error.
 */
#include "platform/fs/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/kept_files.h"
#include "platform/fs/posix_file.h"

namespace tgm::fs {

bool ReplaceFilePrivately(const std::string& path, std::string_view content) {
    // mkostemp replaces the six X's in place, so temp then holds the real name used for the rename
    // and for the cleanup.
    std::string temp = path + ".XXXXXX";
    // mkstemp makes the file 0600 for its owner alone, and opens it close-on-exec with the flag.
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return detail::Fail();
    // Each step runs only when the one before succeeded; fchmod pins 0600 and fsync puts the bytes
    // on disk before the rename makes them visible.
    const bool written = Write(fd.get(), content.data(), content.size()) &&
                         (fchmod(fd.get(), 0600) == 0 || detail::Fail()) &&
                         (fsync(fd.get()) == 0 || detail::Fail());
    fd.reset();
    if (written && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    // Only a failed rename still needs errno turned into the last error; an earlier failure has
    // already set it, and the unlink below must not overwrite it.
    if (written) detail::Fail();
    const DWORD error = GetLastError();
    unlink(temp.c_str());
    SetLastError(error);
    return false;
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    content.clear();
    UniqueFd fd = OpenForReadingNoLink(path);
    if (!fd.valid()) return false;
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
        if (!Read(fd.get(), buffer, sizeof buffer, got)) return false;
        if (got == 0) return true;
        // Checked before appending, so content never exceeds limit: with limit 20000, a first read
        // of 16384 bytes passes and a second bringing 4000 more (20384) is refused.
        if (content.size() + got > limit) {
            content.clear();
            SetLastError(static_cast<DWORD>(ERROR_INVALID_DATA));
            return false;
        }
        content.append(buffer, got);
    }
}

}  // namespace tgm::fs
