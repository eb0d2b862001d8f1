/*
 * Implements the checker that remembers one thread id under a mutex, and the failure report that
 * ends the process.
 */
#include "platform/base/thread_checker.h"

#include <cstdio>
#include <cstdlib>

namespace tgm {

ThreadCheckerImpl::ThreadCheckerImpl() : owner_(std::this_thread::get_id()) {}

bool ThreadCheckerImpl::CalledOnValidThread() const {
    std::lock_guard guard(lock_);
    // A detached checker (empty id) binds to whichever thread asks first.
    if (owner_ == std::thread::id()) owner_ = std::this_thread::get_id();
    return owner_ == std::this_thread::get_id();
}

void ThreadCheckerImpl::DetachFromThread() {
    std::lock_guard guard(lock_);
    owner_ = std::thread::id();
}

void ThreadCheckFailed(const char* file, int line) {
    std::fprintf(stderr, "%s:%d: called on a thread the object is not bound to\n", file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tgm
