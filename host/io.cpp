/*
 * Helpers for a host process built on POSIX calls: line splitting of a non-blocking descriptor, a
 * protocol writer over a private copy of stdout, polling, a /proc scan for live children, loading
 * a module and calling one entry point, a loopback TCP exchange, terminal queries and noting
 * Ctrl-C. ProtocolOut points descriptor 1 at stderr, so it should be built before anything else
 * prints protocol data. A LineReader keeps its unfinished line and skip state between calls, so it
 * is meant to be called again each time WaitReadable reports its descriptor.
 */
#include "host/io.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/unique_dir.h"
#include "platform/base/unique_module.h"

namespace tgm::host::io {

LineReader::LineReader(int fd, std::size_t maxLine) : fd_(fd), maxLine_(maxLine) {}

void LineReader::ReadAvailable(std::vector<Line>& out) {
    // Once end of input or a read error has been seen, every later call adds nothing.
    if (end_) return;
    char buffer[65536];
    ssize_t n;
    do {
        n = ::read(fd_, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // No data yet on a non-blocking descriptor: return and keep the pending fragment.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        end_ = true;
        // At the end, an over-long line still in progress is reported as a skipped entry, and any
        // other unfinished text becomes a last line.
        if (skipping_)
            out.push_back({{}, true});
        else if (!partial_.empty())
            out.push_back({std::move(partial_), false});
        partial_.clear();
        return;
    }
    std::size_t start = 0;
    const std::size_t len = static_cast<std::size_t>(n);
    while (start < len) {
        const char* nl = static_cast<const char*>(std::memchr(buffer + start, '\n', len - start));
        const std::size_t stop = nl ? static_cast<std::size_t>(nl - buffer) : len;
        if (!skipping_) {
            partial_.append(buffer + start, stop - start);
            // An over-long line's text is dropped and the rest up to its newline is ignored. With
            // maxLine 4 and input "abcdef\nxy\n", the output is {"", true} then {"xy", false}.
            if (partial_.size() > maxLine_) {
                partial_.clear();
                // Frees the memory the long line had grown to.
                partial_.shrink_to_fit();
                skipping_ = true;
            }
        }
        // No newline in this chunk: the fragment waits in partial_ for the next read.
        if (!nl) break;
        if (skipping_) {
            out.push_back({{}, true});
            skipping_ = false;
        } else {
            // Removes the carriage return of a CRLF line ending.
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            out.push_back({std::move(partial_), false});
            partial_.clear();
        }
        start = stop + 1;
    }
}

ProtocolOut::ProtocolOut() {
    // A reader that goes away must give EPIPE on write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // Flushes buffered stdio output so it reaches the old stdout before descriptor 1 is replaced.
    std::fflush(stdout);
    // The copy is at fd 3 or above and close-on-exec, so child processes do not inherit it; then
    // fd 1 goes to stderr and stray prints cannot mix into the protocol stream.
    fd_.reset(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (fd_.valid()) ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

ProtocolOut::~ProtocolOut() = default;

bool ProtocolOut::WriteLine(const std::string& line) {
    // After the first failed write, broken_ stays set and all later lines are dropped.
    if (broken_) return false;
    std::string data = line;
    data.push_back('\n');
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // If the duplicate could not be made, writes go to descriptor 1 as before.
        ssize_t n = ::write(fd_.valid() ? fd_.get() : STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            broken_ = true;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<int> WaitReadable(const std::vector<int>& fds,
                              std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    // No timeout waits without limit (-1); a negative timeout is clamped to 0, a single
    // non-blocking check.
    int ms = timeout ? static_cast<int>(std::max<long long>(0, timeout->count())) : -1;
    int n = ::poll(p.data(), p.size(), ms);
    std::vector<int> ready;
    // Time-out and poll errors, EINTR included, both give an empty list.
    if (n <= 0) return ready;
    for (const auto& e : p)
        if (e.revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(e.fd);
    return ready;
}

bool HasRunningChildren() {
    const std::string self = std::to_string(::getpid());
    UniqueDir proc(::opendir("/proc"));
    if (!proc) return false;
    while (dirent* entry = ::readdir(proc.get())) {
        const char* name = entry->d_name;
        // Only numeric entries in /proc are processes.
        if (name[0] < '0' || name[0] > '9') continue;
        char buf[512];
        ssize_t n;
        {
            // Close-on-exec: a worker of the control may start a process meanwhile.
            const UniqueFd fd(
                ::open((std::string("/proc/") + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd.valid()) continue;
            n = ::read(fd.get(), buf, sizeof buf - 1);
        }
        if (n <= 0) continue;
        std::string line(buf, static_cast<std::size_t>(n));
        // pid (comm) state ppid ...: the command may hold blanks and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        // A child counts only if it is not a zombie.
        if (std::to_string(ppid) == self && state != 'Z') return true;
    }
    return false;
}

bool CallModuleEntry(const std::string& path, const char* entry, std::int32_t* hr,
                     std::string* error) {
    // RTLD_NOW resolves all symbols at load, so unresolved symbols fail here instead of during the
    // call.
    UniqueModule module(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!module) {
        const char* why = ::dlerror();
        *error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    using Entry = std::int32_t (*)();
    auto fn = reinterpret_cast<Entry>(::dlsym(module.get(), entry));
    if (!fn) {
        *error = path + " has no entry point " + entry + "; is it a control module?";
        return false;
    }
    // Stays loaded: objects of the module may still be in use by the component services.
    module.release();
    *hr = fn();
    return true;
}

namespace {

// Waits for events on fd until the deadline; false on time-out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The remaining time is recomputed each pass, so restarts after EINTR never push past the
    // deadline.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

}  // namespace

// Returns nullopt if no connection is made, an empty string if the request is not sent whole, and
// otherwise whatever arrived before complete accepted it, the peer closed or the deadline passed.
std::optional<std::string> ExchangeOnLoopback(
    std::uint16_t port, const std::string& request, std::chrono::milliseconds timeout,
    const std::function<bool(const std::string&)>& complete) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A non-blocking connect finishes once the socket is writable; SO_ERROR then tells whether
        // it succeeded.
        if (errno != EINPROGRESS || !WaitFor(fd.get(), POLLOUT, deadline)) return std::nullopt;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return std::nullopt;
    }
    // A short request fits the socket's buffer: one send, no partial writes to resume.
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return std::string();
    std::string answer;
    // complete is asked first with the empty answer, so a request needing no reply returns at
    // once.
    while (!complete(answer) && WaitFor(fd.get(), POLLIN, deadline)) {
        char buffer[4096];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // EAGAIN after a wake-up just waits again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
}

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int TerminalColumns(int fd) {
    winsize ws{};
    // 0 means not a terminal or size unknown.
    if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
}

namespace {
volatile sig_atomic_t g_interrupted = 0;
void NoteInterrupt(int) { g_interrupted = 1; }
}  // namespace

void CatchInterrupts() {
    // No SA_RESTART: a blocking call interrupted by Ctrl-C fails with EINTR, and the flag stays
    // set since nothing here clears it.
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted != 0; }

void SetEnvironment(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tgm::host::io
