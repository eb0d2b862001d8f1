#include "platform/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/last_error.h"

namespace tgm::fs {
namespace {

bool Fail() {
    SetLastError(ErrorFromErrno(errno));
    return false;
}

}  // namespace

std::string ExecutableFolder() {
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
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

FileHandle OpenForAppend(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Fail();
    return fd;
}

bool Write(FileHandle file, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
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

bool SeekToEnd(FileHandle file) { return lseek(file, 0, SEEK_END) >= 0 || Fail(); }

void Close(FileHandle file) {
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    if (file != kNoFile) close(file);
}

bool ListNames(const std::string& folder, std::string_view prefix, std::string_view suffix,
               std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(folder.c_str());  // glibc opens it close-on-exec
    if (dir == nullptr) return Fail();
    int fd = dirfd(dir);
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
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
    int listError = errno;
    closedir(dir);
    if (listError != 0) {
        errno = listError;
        return Fail();
    }
    return true;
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
    std::string folder = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool CreateTempFolder(const std::string& prefix, std::string& path) {
    std::string pattern = TempFolder() + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return Fail();
    path = pattern;
    return true;
}

}  // namespace tgm::fs
