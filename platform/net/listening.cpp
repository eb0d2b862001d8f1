/*
 * Takes the listening sockets a service manager passed and raises the descriptor limit. LISTEN_PID
 * must equal this process's pid and LISTEN_FDS must parse. All three variables are unset either
 * way, so no child sees them. Each descriptor from 3 upwards is checked by IsListeningStream
 * before it is kept.
 */
#include "platform/net/listening.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tgm::sockets {
namespace {

// Passed descriptors come right after standard input, output and error.
constexpr int kFirstActivatedFd = 3;

bool ReadNumber(const char* name, long* value) {
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    // Text after the digits, or a negative value, fails: both "12x" and "-1" count as absent.
    return *end == '\0' && *value >= 0;
}

bool IsListeningStream(int fd, int* family) {
    int type = 0, listening = 0;
    socklen_t len = sizeof type;
    sockaddr_storage address{};
    socklen_t addressLen = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return false;
    len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
        return false;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLen) != 0) return false;
    *family = address.ss_family;
    return *family == AF_INET || *family == AF_INET6 || *family == AF_UNIX;
}

}  // namespace

bool TakeActivatedSockets(std::vector<ActivatedSocket>* sockets, std::string* error) {
    sockets->clear();
    long pid = 0, count = 0;
    const bool forUs =
        ReadNumber("LISTEN_PID", &pid) && pid == ::getpid() && ReadNumber("LISTEN_FDS", &count);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // When the variables are missing or name another process, the call succeeds with an empty
    // list.
    if (!forUs) return true;
    for (long i = 0; i < count; ++i) {
        const int fd = kFirstActivatedFd + static_cast<int>(i);
        int family = 0;
        if (!IsListeningStream(fd, &family)) {
            *error = "descriptor " + std::to_string(fd) +
                     " handed over by the service manager is not a listening stream socket";
            return false;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        sockets->push_back({fd, family});
    }
    return true;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    // Nothing is done when the limits can't be read or the soft limit already equals the hard one;
    // a failing setrlimit is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace tgm::sockets
