#pragma once
// Whole files written from the start and read back in pieces: a downloaded file and the file
// whose digest is taken. Same rules as fs.h: failures set the thread's last error, descriptors
// are close-on-exec, openers give the descriptor's owner. Write of fs.h applies to these files too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/fs/fs.h"

namespace tgm::fs {

// Opens `path` for writing from its start, creating it (mode 0666 less the umask) or emptying
// an existing file.
UniqueFd CreateForWriting(const std::string& path);
// Opens `path` for reading from its start; the system is told the file will be read in order.
UniqueFd OpenForReading(const std::string& path);
// Reads up to `size` bytes at the current position; `got` is 0 at the end of the file.
bool Read(int file, void* data, std::size_t size, std::size_t& got);
// Reads up to `size` bytes at `offset`, leaving the position as it is; `got` is 0 past the end.
bool ReadAt(int file, std::uint64_t offset, void* data, std::size_t size, std::size_t& got);
// The file's length, found by seeking to its end; the position goes back to the start.
bool LengthBySeeking(int file, std::uint64_t& length);

}  // namespace tgm::fs
