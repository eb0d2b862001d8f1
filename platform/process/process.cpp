#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/base/env.h"
#include "platform/base/last_error.h"
#include "platform/base/unique_fd.h"
#include "platform/process/process_handle.h"
#include "platform/process/reaper.h"
#include "platform/process/scope.h"

extern char** environ;

namespace tgm {

namespace {

class SpawnSetup {
  public:
    SpawnSetup() {
        okActions_ = posix_spawn_file_actions_init(&actions_) == 0;
        okAttr_ = posix_spawnattr_init(&attr_) == 0;
    }
    ~SpawnSetup() {
        if (okActions_) posix_spawn_file_actions_destroy(&actions_);
        if (okAttr_) posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or an errno value.
    int Prepare(const char* directory, int inheritedFd, bool ownGroup) {
        if (!okActions_ || !okAttr_) return ENOMEM;
        int r;
        if (directory != nullptr && *directory != '\0' &&
            (r = posix_spawn_file_actions_addchdir_np(&actions_, directory)) != 0)
            return r;
        // The host's input is its own (for a command-line host, its protocol): a child that
        // reads its input would swallow requests meant for the host.
        if ((r = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) != 0)
            return r;
        // A descriptor the child is to hold becomes its 3.
        int firstClosed = 3;
        if (inheritedFd >= 0) {
            if ((r = posix_spawn_file_actions_adddup2(&actions_, inheritedFd, 3)) != 0) return r;
            firstClosed = 4;
        }
        // Our descriptors are all close-on-exec; this also covers any a library left open.
        if ((r = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed)) != 0) return r;
        // The child starts with default signal handling and nothing blocked, whatever this
        // thread had set up.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        if ((r = posix_spawnattr_setsigmask(&attr_, &none)) != 0) return r;
        if ((r = posix_spawnattr_setsigdefault(&attr_, &all)) != 0) return r;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            // Its own group, led by itself: what it forks can be found and signalled with it.
            if ((r = posix_spawnattr_setpgroup(&attr_, 0)) != 0) return r;
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        return posix_spawnattr_setflags(&attr_, flags);
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool okActions_ = false;
    bool okAttr_ = false;
};

}  // namespace

BOOL CreateProcessA(const char* applicationName, const char* commandLine,
                    const char* currentDirectory, PROCESS_INFORMATION* information, int inheritedFd,
                    ChildGroup group, std::string_view scopeName) {
    if (information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *information = {};
    if (applicationName == nullptr || *applicationName == '\0') {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string runner =
        group == ChildGroup::Own && !scopeName.empty()
            ? process::ScopeRunner(std::getenv("XDG_RUNTIME_DIR"), std::getenv("PATH"))
            : std::string();
    if (!runner.empty() && !process::ScopeRunnerWorks(runner)) runner.clear();
    // A relative name means the caller's folder, not the child's: the exec follows the chdir
    // (and a scope runner would search its PATH for it).
    std::string application = applicationName;
    if (application.front() != '/' &&
        ((currentDirectory != nullptr && *currentDirectory != '\0') || !runner.empty())) {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            SetLastError(ErrorFromErrno(errno));
            return FALSE;
        }
        application = std::string(here) + "/" + application;
    }
    std::vector<std::string> arguments = process::SplitCommandLine(commandLine ? commandLine : "");
    if (!runner.empty()) {
        static std::atomic<unsigned> started{0};
        const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(++started);
        arguments = process::ScopeCommand(runner, process::ScopeUnitName(scopeName, unique),
                                          application, arguments);
        application = runner;
    } else {
        arguments.insert(arguments.begin(), applicationName);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    int r = setup.Prepare(currentDirectory, inheritedFd, group == ChildGroup::Own);
    pid_t pid = 0;
    // glibc's posix_spawn returns the child's exec (and chdir) failure itself, so a file that
    // can't run is reported here rather than as a child that exits with 127.
    // A file this process has just written (an installer) can't run while a child that another
    // thread is starting still holds a copy of its write descriptor, until that child's exec
    // closes it: ETXTBSY passes within moments, so it is tried again for up to about a second.
    if (r == 0) {
        for (int pauseMs = 1;; pauseMs *= 2) {
            r = posix_spawn(&pid, application.c_str(), setup.actions(), setup.attr(), argv.data(),
                            environ);
            if (r != ETXTBSY || pauseMs > 512) break;
            Env::Current()->SleepFor(std::chrono::milliseconds(pauseMs), nullptr);
        }
    }
    if (r != 0) {
        SetLastError(ErrorFromErrno(r));
        return FALSE;
    }
    auto* handle = new HPROCESS__;
    handle->pid = pid;
    // Through syscall: the C library's declaration is not usable from C++ everywhere.
    handle->pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));  // always close-on-exec
    information->hProcess = handle;
    information->dwProcessId = static_cast<DWORD>(pid);
    return TRUE;
}

DWORD WaitForSingleObject(HPROCESS process, DWORD milliseconds) {
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (process->Reap(false)) return WAIT_OBJECT_0;
    if (milliseconds == INFINITE) {
        // Wait outside the handle's lock so that others may read the exit code meanwhile.
        if (process->pidfd.valid()) {
            pollfd p{process->pidfd.get(), POLLIN, 0};
            while (poll(&p, 1, -1) < 0 && errno == EINTR) {
            }
        } else {
            siginfo_t info{};
            while (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 &&
                   errno == EINTR) {
            }
        }
        if (process->Reap(true)) return WAIT_OBJECT_0;
        SetLastError(ErrorFromErrno(errno));
        return WAIT_FAILED;
    }
    if (process->pidfd.valid()) {
        pollfd p{process->pidfd.get(), POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<DWORD>(milliseconds, 0x7FFFFFFF)));
        if (r > 0 && process->Reap(false)) return WAIT_OBJECT_0;
        return WAIT_TIMEOUT;
    }
    for (DWORD waited = 0; waited < milliseconds; waited += 5) {
        usleep(5000);
        if (process->Reap(false)) return WAIT_OBJECT_0;
    }
    return WAIT_TIMEOUT;
}

BOOL GetExitCodeProcess(HPROCESS process, DWORD* exitCode) {
    if (process == nullptr || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    process->Reap(false);
    std::lock_guard lock(process->mutex);
    *exitCode = process->exitCode;
    return TRUE;
}

BOOL CloseHandle(HPROCESS process) {
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (process->Reap(false)) {
        delete process;
        return TRUE;
    }
    // Still running: someone must collect its status when it ends, or it stays a zombie.
    process::ReapWhenEnded(process);
    return TRUE;
}

namespace process {

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote for the next round, where it opens or closes.
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

}  // namespace process
}  // namespace tgm
