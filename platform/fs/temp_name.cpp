/*
 * Platform-style helpers: a millisecond tick count, temporary-file names formed from a folder, a
 * prefix and a number without touching the disk, and a chmod that adds the owner's execute bit.
 */
#include "platform/fs/temp_name.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/base/text.h"

namespace tgm {

DWORD GetTickCount() {
    timespec now{};
    // CLOCK_BOOTTIME keeps counting through suspend; the cast to DWORD keeps the low 32 bits, so
    // 4294967301 ms reads as 5.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

UINT GetTempFileNameA(const std::string& pathName, const std::string& prefix, UINT unique,
                      std::string& tempFileName) {
    if (unique == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Folder "/tmp", prefix "abcd" and unique 0x12345 give "/tmp/abc2345.tmp"; the return value is
    // unique unmasked.
    tempFileName =
        text::Format("%s/%.3s%X.tmp", pathName.c_str(), prefix.c_str(), unique & 0xFFFFu);
    return unique;
}

namespace fs {

bool MakeExecutableForOwner(const std::string& path) {
    struct stat st {};
    // stat follows a link; the new mode keeps the permission, setuid, setgid and sticky bits and
    // gains S_IXUSR.
    if (stat(path.c_str(), &st) != 0 || chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    return true;
}

}  // namespace fs
}  // namespace tgm
