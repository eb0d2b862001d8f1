#pragma once
// Files and folders, as much as the control needs: its own folder, an append-only file shared
// with other writers, folder listings by pattern, deletion, temporary folders.
//
// Failures return false (or an empty text, or an empty UniqueFd) and set the thread's last
// error (platform/base/last_error.h) from errno. Every descriptor is opened close-on-exec, so a
// child process never inherits one. A function that opens a file gives the descriptor's sole
// owner; the functions that work on an open file borrow its descriptor (UniqueFd::get()).
// Any thread may call any function.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

namespace tgm::fs {

// The folder holding the running program's executable (not a library it loaded), without a
// trailing "/". Empty text on failure.
std::string ExecutableFolder();

// Whether the folder lies where the system keeps installed programs (/usr, /bin, /sbin, /lib,
// /opt and below), which programs must not write into even when they may.
bool IsSystemFolder(const std::string& path);
// Whether this process may create files in the folder (by its permissions).
bool FolderWritable(const std::string& path);
// The user's folder for state kept between runs: $XDG_STATE_HOME when it is an absolute path,
// else ~/.local/state.
std::string UserStateFolder();
// Creates the folder and every missing folder above it (each mode 0700 whatever the umask: the
// user's own); true when it exists afterwards.
bool CreateFolders(const std::string& path);

// Opens `path` for writing at its end, creating it (mode 0666 less the umask) when missing and
// keeping its contents otherwise. Every write lands at the end of the file as it is at that
// moment, even when other handles or processes write the same file; others may read and write
// it meanwhile.
UniqueFd OpenForAppend(const std::string& path);
// Writes all `size` bytes (continuing after a short write); false when the system refuses.
bool Write(int file, const void* data, std::size_t size);
// Moves the position to the end of the file.
bool SeekToEnd(int file);
// The file's size as the system has it now, other writers' appends included (fstat).
bool FileSize(int file, std::uint64_t& size);

// The names (not paths) of the entries of `folder` that are not folders and read
// prefix + anything + suffix, in the order the system lists them; an entry that can't be
// examined (a dangling link) is left out. False when the folder can't be listed.
bool ListNames(const std::string& folder, std::string_view prefix, std::string_view suffix,
               std::vector<std::string>& names);

bool Exists(const std::string& path);
// Deletes a file (not a folder).
bool DeleteFile(const std::string& path);
// Creates one folder (its parent must exist); fails with ERROR_ALREADY_EXISTS if it does.
bool CreateFolder(const std::string& path);
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

// The user's temporary folder: $TMPDIR when set and not empty, else /tmp; no trailing "/".
std::string TempFolder();
// Creates a fresh folder only the user may enter, named `prefix` and six random characters,
// inside TempFolder(); its path goes to `path`.
bool CreateTempFolder(const std::string& prefix, std::string& path);

}  // namespace tgm::fs
