#pragma once
// ThreadChecker: whether a call comes from the one thread an object is bound to. Objects that
// live on one thread (a control, its hidden window, a hosted control's host) carry one and
// start their thread-bound members with TGM_DCHECK_CALLED_ON_VALID_THREAD.
//
// Enforced where TGM_DCHECK_IS_ON: Debug builds, and sanitizer builds (TGM_DCHECK_ALWAYS_ON);
// a call from another thread then ends the process with the place of the call. Elsewhere the
// checker is empty and the check compiles to nothing.
//
//   class Window {
//   public:
//       void Paint() { TGM_DCHECK_CALLED_ON_VALID_THREAD(thread_); ... }
//   private:
//       ThreadChecker thread_;  // bound to the constructing thread
//   };

#include <mutex>
#include <thread>

#if !defined(NDEBUG) || defined(TGM_DCHECK_ALWAYS_ON)
#define TGM_DCHECK_IS_ON 1
#else
#define TGM_DCHECK_IS_ON 0
#endif

namespace tgm {

// The working checker, in every build (the tests of the checker use it directly).
class ThreadCheckerImpl {
  public:
    // Bound to the constructing thread.
    ThreadCheckerImpl();
    ThreadCheckerImpl(const ThreadCheckerImpl&) = delete;
    ThreadCheckerImpl& operator=(const ThreadCheckerImpl&) = delete;

    // True on the bound thread; a detached checker binds to the thread that asks first.
    bool CalledOnValidThread() const;
    // Unbinds: for an object made on one thread and handed to the thread it then lives on.
    void DetachFromThread();

  private:
    mutable std::mutex lock_;
    mutable std::thread::id owner_;  // empty while detached
};

class ThreadCheckerDoNothing {
  public:
    bool CalledOnValidThread() const { return true; }
    void DetachFromThread() {}
};

#if TGM_DCHECK_IS_ON
using ThreadChecker = ThreadCheckerImpl;
#else
using ThreadChecker = ThreadCheckerDoNothing;
#endif

// Writes "<file>:<line>: called on a thread the object is not bound to" to the standard error
// and aborts.
[[noreturn]] void ThreadCheckFailed(const char* file, int line);

}  // namespace tgm

#if TGM_DCHECK_IS_ON
#define TGM_DCHECK_CALLED_ON_VALID_THREAD(checker)                                          \
    do {                                                                                    \
        if (!(checker).CalledOnValidThread()) ::tgm::ThreadCheckFailed(__FILE__, __LINE__); \
    } while (false)
#else
#define TGM_DCHECK_CALLED_ON_VALID_THREAD(checker) static_cast<void>(checker)
#endif
