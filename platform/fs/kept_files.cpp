#include "platform/fs/kept_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/last_error.h"
#include "platform/fs/posix_file.h"

namespace tgm::fs {
namespace {

using detail::Fail;

bool Refuse() {
    SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    return false;
}

// Opens without following a link and without blocking on a fifo; a regular file only.
UniqueFd OpenRegular(const std::string& path, int flags, unsigned mode = 0) {
    UniqueFd fd = detail::Open(path, flags | O_NOFOLLOW | O_NONBLOCK, mode);
    if (!fd.valid()) return {};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        Fail();
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        Refuse();
        return {};
    }
    return fd;
}

}  // namespace

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Fail();
    return (S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) ||
           Refuse();
}

UniqueFd CreateForWritingNoLink(const std::string& path, unsigned mode) {
    // Emptied only once known to be a regular file.
    UniqueFd fd = OpenRegular(path, O_WRONLY | O_CREAT, mode);
    if (fd.valid() && ftruncate(fd.get(), 0) != 0) {
        Fail();
        return {};
    }
    return fd;
}

UniqueFd OpenForReadingNoLink(const std::string& path) { return OpenRegular(path, O_RDONLY); }

bool ReleaseReservedSpace(int file) {
    struct stat st {};
    if (fstat(file, &st) != 0) return Fail();
    if (!S_ISREG(st.st_mode)) return true;
    // ext4 drops the blocks past the end on a truncate to the same length; where a filesystem
    // does not, punching past the end does. Past the end lie no more bytes than all the blocks.
    if (ftruncate(file, st.st_size) != 0) return Fail();
    const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (allocated == 0) return true;
    int rc;
    do
        rc = fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                       static_cast<off_t>(allocated + 65536));
    while (rc != 0 && errno == EINTR);
    return rc == 0 || errno == EOPNOTSUPP || Fail();
}

bool ReleaseReservedSpaceOfIdle(const std::string& path) {
    UniqueFd fd = OpenRegular(path, O_WRONLY);
    if (!fd.valid()) return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return Fail();
    if (st.st_uid != geteuid()) return Refuse();
    int rc;
    do rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail();
    return ReleaseReservedSpace(fd.get());
}

}  // namespace tgm::fs
