/*
 * Filesystem steps for staging a download: files reopened at their end or locked with flock, disk
 * reserved with fallocate or weighed against free space, private folders made bit-exact, moves
 * that fall back to a reserved copy across filesystems, files sealed by dropping their write bits
 * and later matched by inode, and the listing and removal of leftovers. Failures go through
 * detail::Fail, or set a specific last error where errno would not say enough. The functions share
 * no state; each call stands alone.
 */
#include "platform/fs/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/last_error.h"
#include "platform/base/unique_dir.h"
#include "platform/fs/posix_file.h"

namespace tgm::fs {
namespace {

using detail::Fail;

// f_bavail counts the blocks open to an unprivileged writer; 1000 blocks of 4096 bytes give
// 4096000.
bool FreeBytes(int file, std::uint64_t& free) {
    struct statvfs st {};
    if (fstatvfs(file, &st) != 0) return Fail();
    free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

// Opens or creates a file of ours, never through a link.
UniqueFd OpenOrCreate(const std::string& path, int access, unsigned mode) {
    // With O_NOFOLLOW the open fails when the last component of path is a symbolic link.
    return detail::Open(path, access | O_CREAT | O_NOFOLLOW, mode);
}

}  // namespace

// No O_APPEND: the lseek to the end both reports the existing length and sets where the next write
// lands.
UniqueFd OpenForContinuing(const std::string& path, unsigned mode, std::uint64_t& length) {
    UniqueFd fd = OpenOrCreate(path, O_WRONLY, mode);
    if (!fd.valid()) return {};
    const off_t end = lseek(fd.get(), 0, SEEK_END);
    if (end < 0) {
        Fail();
        return {};
    }
    length = static_cast<std::uint64_t>(end);
    return fd;
}

// Opened read-only, since flock needs no write access; LOCK_NB makes a held lock fail at once with
// EWOULDBLOCK, reported as ERROR_LOCK_VIOLATION.
UniqueFd TryLockFile(const std::string& path, unsigned mode) {
    UniqueFd fd = OpenOrCreate(path, O_RDONLY, mode);
    if (!fd.valid()) return {};
    int rc;
    do rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            SetLastError(static_cast<DWORD>(ERROR_LOCK_VIOLATION));
        else
            Fail();
        return {};
    }
    return fd;
}

bool Truncate(int file) {
    // The position is reset too; otherwise the next write would land at the old offset and leave a
    // hole before it.
    return (ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0) || Fail();
}

Reservation ReserveSpace(int file, std::uint64_t offset, std::uint64_t bytes,
                         std::uint64_t& freeBytes) {
    // Zero bytes needs no system call and counts as reserved.
    if (bytes == 0) return Reservation::Reserved;
    int rc;
    do
        rc = fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(bytes));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return Reservation::Reserved;
    // Any error other than no space, too large or unsupported is a plain failure with its errno.
    if (errno != ENOSPC && errno != EFBIG && errno != EOPNOTSUPP)
        return Fail(), Reservation::Failed;
    // errno is read before FreeBytes can overwrite it. Where reservation is unsupported, free
    // space decides: 5 GB free for 1 GB counts as Reserved, 500 MB free as NoSpace; ENOSPC and
    // EFBIG are NoSpace.
    const bool unsupported = errno == EOPNOTSUPP;
    if (!FreeBytes(file, freeBytes)) return Reservation::Failed;
    if (unsupported && freeBytes >= bytes) return Reservation::Reserved;
    return Reservation::NoSpace;
}

bool CreatePrivateFolder(const std::string& path) {
    // mkdir fails when the folder exists, so an existing folder is never chmod'ed here.
    if (mkdir(path.c_str(), 0700) != 0) return Fail();
    // The umask can only take bits away, but a folder of ours must be exactly the owner's.
    return chmod(path.c_str(), 0700) == 0 || Fail();
}

// Recurses upward to the first component that exists, then creates each missing folder on the way
// back down; "/a/b/c" with only "/a" present creates "/a/b", then "/a/b/c".
bool CreatePrivateFolders(const std::string& path) {
    struct stat st {};
    // A path that exists but is not a folder fails with ENOTDIR turned into the last error.
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || (errno = ENOTDIR, Fail());
    const std::size_t slash = path.find_last_of('/');
    // slash > 0 stops at the root: for "/a" the parent would be empty and is not looked at.
    if (slash != std::string::npos && slash > 0 && !CreatePrivateFolders(path.substr(0, slash)))
        return false;
    // A folder that appeared between the stat and the mkdir counts as success when the last error
    // reads ERROR_ALREADY_EXISTS.
    return CreatePrivateFolder(path) || GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS);
}

std::string UserCacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative or empty value is ignored, as the XDG rule asks, and HOME is tried instead.
    if (cache != nullptr && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache";
    return {};
}

std::string UserRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? runtime : std::string();
}

bool DeleteRegularFile(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link to a regular file is refused rather than followed.
    if (lstat(path.c_str(), &st) != 0) return Fail();
    if (!S_ISREG(st.st_mode)) {
        SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
        return false;
    }
    return unlink(path.c_str()) == 0 || Fail();
}

namespace {

// Copies what is left of `in` to `out`. The kernel copies between filesystems of some kinds
// only (none since Linux 5.19 for most pairs), so where it refuses, the bytes go through here.
bool CopyContents(int in, int out) {
    // Once the kernel refuses, the loop stays on read and write for the rest; both paths advance
    // the descriptors' own file positions, so the fallback continues where the kernel copy
    // stopped.
    bool kernelCopies = true;
    for (;;) {
        if (kernelCopies) {
            // Up to 1 GiB per call; a return of 0 means the end of the source.
            const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            // These errors mean the kernel cannot copy this pair of files, not that the copy
            // failed.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return Fail();
            kernelCopies = false;
        }
        char buffer[1 << 16];
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        if (!Write(out, buffer, static_cast<std::size_t>(got))) return false;
    }
}

}  // namespace

// rename is atomic on one filesystem; only EXDEV, a target on another filesystem, leads to the
// copy below.
bool MoveFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return Fail();
    UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in.valid()) return Fail();
    struct stat st {};
    if (fstat(in.get(), &st) != 0) return Fail();
    // O_EXCL refuses an existing target, so the copy path never overwrites; the rename path does.
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return Fail();
    std::uint64_t freeBytes = 0;
    bool ok = true;
    // Only NoSpace stops the copy; a reservation that merely Failed lets the copy go on and find
    // out.
    if (ReserveSpace(out.get(), 0, static_cast<std::uint64_t>(st.st_size), freeBytes) ==
        Reservation::NoSpace) {
        SetLastError(static_cast<DWORD>(ERROR_DISK_FULL));
        ok = false;
    }
    ok = ok && CopyContents(in.get(), out.get());
    in.reset();
    // The copy is complete only when closing the target reports no error.
    if (close(out.release()) != 0 && ok) ok = Fail();
    // The partial target is removed while the error that caused the failure is kept as the last
    // error.
    if (!ok) {
        const DWORD error = GetLastError();
        unlink(to.c_str());
        SetLastError(error);
        return false;
    }
    // The source is deleted only after a complete copy, so a failure leaves it in place.
    return unlink(from.c_str()) == 0 || Fail();
}

// The permission change goes through the descriptor, so the file checked and run is the very one
// opened, whatever the name points to later.
UniqueFd OpenSealed(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        Fail();
        return {};
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        Fail();
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        SetLastError(static_cast<DWORD>(ERROR_ACCESS_DENIED));
    } else if (fchmod(fd.get(), 0500) != 0) {
        Fail();
    } else {
        return fd;
    }
    return {};
}

// lstat matches the name itself: a link put at the path has its own inode and fails the device and
// inode comparison.
bool StillSealed(const std::string& path, int file) {
    struct stat named {
    }, open{};
    if (lstat(path.c_str(), &named) != 0 || fstat(file, &open) != 0) return Fail();
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino &&
           (open.st_mode & 07777) == 0500 && open.st_uid == geteuid();
}

// Appends to entries without clearing it. The length test comes before the substr calls, so a name
// shorter than prefix plus suffix is skipped; with prefix "a" and suffix ".b", "a.b" matches.
bool ListEntries(const std::string& folder, std::string_view prefix, std::string_view suffix,
                 std::vector<Entry>& entries) {
    UniqueDir dir(opendir(folder.c_str()));
    if (!dir) return Fail();
    while (dirent* e = readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || name.size() < prefix.size() + suffix.size() ||
            name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - suffix.size()) != suffix)
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports a link as a link, so a link to a folder has folder false; an
        // entry that vanished meanwhile is skipped.
        if (fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        Entry entry;
        entry.name = std::string(name);
        entry.folder = S_ISDIR(st.st_mode);
        entry.ownedByUser = st.st_uid == geteuid();
        entry.size = static_cast<std::uint64_t>(st.st_size);
        entry.modified = st.st_mtime;
        entries.push_back(std::move(entry));
    }
    return true;
}

bool RemoveFolderAndFiles(const std::string& path) {
    // O_DIRECTORY with O_NOFOLLOW refuses a link or anything that is not a folder.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return Fail();
    {
        UniqueDir dir(fdopendir(fd.get()));
        if (!dir) return Fail();
        // Released only after fdopendir succeeded; from here closing the listing closes the
        // descriptor.
        fd.release();  // the listing owns the descriptor now
        while (dirent* e = readdir(dir.get())) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            // Flag 0 unlinks only non-folders; a subfolder stays, and then the rmdir below fails.
            unlinkat(dirfd(dir.get()), e->d_name, 0);
        }
    }
    return rmdir(path.c_str()) == 0 || Fail();
}

}  // namespace tgm::fs
