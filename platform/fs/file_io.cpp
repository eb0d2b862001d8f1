/*
 * Opens files for writing or reading through the shared open helper, and reads and measures them.
 * The read and length calls report a failure through Fail, so callers find its cause in the
 * thread's last error.
 */
#include "platform/fs/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/fs/posix_file.h"

namespace tgm::fs {

using detail::Fail;

UniqueFd CreateForWriting(const std::string& path) {
    return detail::Open(path, O_WRONLY | O_CREAT | O_TRUNC);
}

UniqueFd OpenForReading(const std::string& path) {
    UniqueFd fd = detail::Open(path, O_RDONLY);
    // The advice only concerns how the file is read ahead; its result is ignored.
    if (fd.valid()) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

namespace {

// What a read call gave, as Read and ReadAt answer it.
bool ReadResult(ssize_t n, std::size_t& got) {
    // A failed read leaves got at 0, and the answer is then what Fail gives.
    got = n < 0 ? 0 : static_cast<std::size_t>(n);
    return n >= 0 || Fail();
}

}  // namespace

bool Read(int file, void* data, std::size_t size, std::size_t& got) {
    ssize_t n;
    // Interrupted reads are retried; a short read is returned as it is, so callers loop until got
    // is 0.
    do n = read(file, data, size);
    while (n < 0 && errno == EINTR);
    return ReadResult(n, got);
}

bool ReadAt(int file, std::uint64_t offset, void* data, std::size_t size, std::size_t& got) {
    ssize_t n;
    do n = pread(file, data, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return ReadResult(n, got);
}

bool LengthBySeeking(int file, std::uint64_t& length) {
    off_t end = lseek(file, 0, SEEK_END);
    // Both seeks must succeed, and the descriptor is left at the start for reading in order.
    if (end < 0 || lseek(file, 0, SEEK_SET) < 0) return Fail();
    length = static_cast<std::uint64_t>(end);
    return true;
}

}  // namespace tgm::fs
