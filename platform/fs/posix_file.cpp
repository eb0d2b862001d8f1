/*
 * Shared failure path and retrying open for the file functions: Open adds close-on-exec, retries
 * on EINTR, and leaves the errno-derived last error when it fails.
 */
#include "platform/fs/posix_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/last_error.h"

namespace tgm::fs::detail {

bool Fail() {
    SetLastError(ErrorFromErrno(errno));
    return false;
}

UniqueFd Open(const std::string& path, int flags, unsigned mode) {
    UniqueFd fd;
    do fd.reset(open(path.c_str(), flags | O_CLOEXEC, mode));
    while (!fd.valid() && errno == EINTR);
    if (!fd.valid()) Fail();
    return fd;
}

}  // namespace tgm::fs::detail
