/*
 * Wrappers over the process's effective uid and an immediate exit.
 */
#include "bridge/process_env.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tgm::bridge {

bool RunningAsRoot() { return ::geteuid() == 0; }

unsigned OwnUid() { return ::geteuid(); }

void ExitNow(int code) {
    // _Exit skips stdio flushing, so stderr is flushed first.
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace tgm::bridge
