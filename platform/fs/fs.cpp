/*
 * Gathers the POSIX file system calls the program uses: finding the executable's folder and the
 * user's state and temporary folders, making folder chains, and writing, sizing and listing files.
 * The calls that can fail mostly report it through Fail or SetLastError and answer false or an
 * empty value, so callers check the result and then the thread's last error.
 */
#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/last_error.h"
#include "platform/base/unique_dir.h"
#include "platform/fs/posix_file.h"

namespace tgm::fs {
using detail::Fail;

std::string ExecutableFolder() {
    // readlink neither returns the full length nor adds a NUL, so a result that fills the buffer
    // may be cut off; the buffer doubles until the link fits with room to spare.
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            Fail();
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return {};
    // The folder is the link's text up to its last slash; an executable directly under the root
    // gives "/".
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

bool IsSystemFolder(const std::string& path) {
    for (const char* root : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/opt"}) {
        std::size_t n = std::strlen(root);
        // A match needs a whole path component: "/usr" and "/usr/bin" count, "/usrlocal" does not.
        if (path.compare(0, n, root) == 0 && (path.size() == n || path[n] == '/')) return true;
    }
    return false;
}

bool FolderWritable(const std::string& path) {
    // Making files in a folder needs both write and search permission on it.
    return access(path.c_str(), W_OK | X_OK) == 0 || Fail();
}

std::string UserStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored; without HOME the state folder falls back to one under
    // the current folder.
    if (state && state[0] == '/') return state;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state";
}

bool CreateFolders(const std::string& path) {
    std::error_code ec;
    // Each folder made here is the user's alone, whatever the umask.
    for (std::size_t slash = path.find('/', 1); !ec; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0) {
            // chmod after mkdir undoes the umask for folders made here; folders that already
            // existed keep their mode.
            if (chmod(part.c_str(), 0700) != 0)
                ec = std::error_code(errno, std::generic_category());
        } else if (errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
        }
        if (slash == std::string::npos) break;
    }
    if (!ec) {
        struct stat st;
        // The last check catches a path whose final part exists but is not a folder, which EEXIST
        // let through.
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    SetLastError(ErrorFromErrno(ec.value()));
    return false;
}

UniqueFd OpenForAppend(const std::string& path) {
    return detail::Open(path, O_WRONLY | O_CREAT | O_APPEND);
}

bool Write(int file, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Short writes continue from where they stopped and EINTR is retried, so Write returns
        // only after all bytes are written or on an error.
        ssize_t n = write(file, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail();
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool SeekToEnd(int file) { return lseek(file, 0, SEEK_END) >= 0 || Fail(); }

bool FileSize(int file, std::uint64_t& size) {
    struct stat st;
    if (fstat(file, &st) != 0) return Fail();
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool ListNames(const std::string& folder, std::string_view prefix, std::string_view suffix,
               std::vector<std::string>& names) {
    names.clear();
    UniqueDir dir(opendir(folder.c_str()));  // glibc opens it close-on-exec
    if (!dir) return Fail();
    int fd = dirfd(dir.get());
    // errno is cleared so that after the loop a non-zero value can only have come from readdir.
    errno = 0;
    while (const dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        // The length test keeps a prefix and a suffix from overlapping within one short name.
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        // Entries known to be folders are skipped; unknown types and links are resolved with
        // fstatat relative to the open folder, following links.
        if (entry->d_type == DT_DIR) continue;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            // An entry that can't be examined (a dangling link) is left out; its error must not
            // be taken for a failure of the listing itself.
            struct stat st;
            const bool examined = fstatat(fd, entry->d_name, &st, 0) == 0;
            errno = 0;
            if (!examined || S_ISDIR(st.st_mode)) continue;
        }
        names.emplace_back(name);
    }
    // The listing broke off when readdir left an error (read before the folder is closed).
    return errno == 0 || Fail();
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 || Fail();
}

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0 || Fail(); }

bool CreateFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || Fail(); }

bool RemoveFolder(const std::string& path) { return rmdir(path.c_str()) == 0 || Fail(); }

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; trailing slashes are dropped, but a lone "/" stays.
    std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool CreateTempFolder(const std::string& prefix, std::string& path) {
    std::string pattern = TempFolder() + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X's in place and makes the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) return Fail();
    path = pattern;
    return true;
}

}  // namespace tgm::fs
