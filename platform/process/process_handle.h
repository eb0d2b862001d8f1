#pragma once
// What a process handle is, shared by the process functions and the reaper (not for callers).

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>

#include "platform/base/unique_fd.h"
#include "platform/process/process.h"

namespace tgm {

// One child. pidfd refers to this very process even after its pid is reused, so waits and the
// reaping never touch an unrelated child; without pidfd support we fall back to the pid.
struct HPROCESS__ {
    pid_t pid = 0;
    UniqueFd pidfd;
    std::mutex mutex;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;

    // Collects the child's status if it has ended (or waits for it when block is set).
    bool Reap(bool block) {
        std::lock_guard lock(mutex);
        if (reaped) return true;
        siginfo_t info{};
        const int flags = WEXITED | (block ? 0 : WNOHANG);
        int r;
        do {
            r = pidfd.valid() ? waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, flags)
                              : waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            // Someone else reaped it (SIGCHLD ignored, say): it has ended, its status is lost.
            if (errno == ECHILD) {
                reaped = true;
                exitCode = 0;
                return true;
            }
            return false;
        }
        if (info.si_pid == 0) return false;  // still running
        reaped = true;
        exitCode = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                              : 128u + static_cast<DWORD>(info.si_status);
        return true;
    }
};

}  // namespace tgm
