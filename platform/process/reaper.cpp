/*
 * Hands off handles whose children may still run to one lazily started thread, which reaps each
 * ended child without making anyone wait. ReapWhenEnded first tries a non-blocking reap and adopts
 * the handle only if the child still runs. Run sleeps in poll on every child's pidfd plus an
 * eventfd that Adopt and the destructor write to. Each ended child is unlinked under lock_; its
 * handle is deleted and its callback run after the lock is released. The destructor sets
 * stopping_, wakes and joins the thread, then deletes the handles left.
 */
#include "platform/process/reaper.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/process/process_handle.h"

namespace tgm::process {
namespace {

class Reaper {
  public:
    ~Reaper() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        Wake();
        if (thread_.joinable()) thread_.join();
        // Children that still run are the system's now; their handles go with us.
        for (Child& c : children_) delete c.process;
    }

    bool Adopt(HPROCESS process, std::function<void()> ended) {
        std::lock_guard guard(lock_);
        // The eventfd is made before the thread starts, since Run polls it on its first pass.
        if (!thread_.joinable()) {
            wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_.valid()) return false;
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                wake_.reset();
                return false;
            }
        }
        children_.push_back({process, std::move(ended)});
        // Without this wake, a thread blocked in poll with no timeout would not see the new
        // child's pidfd until some other child ended.
        Wake();
        return true;
    }

  private:
    struct Child {
        HPROCESS process;
        std::function<void()> ended;
    };

    void Wake() {
        const std::uint64_t one = 1;
        if (wake_.valid()) (void)!write(wake_.get(), &one, sizeof one);
    }

    void Run() {
        for (;;) {
            std::vector<pollfd> fds;
            bool anyWithoutPidfd = false;
            std::vector<Child> ended;
            {
                std::lock_guard guard(lock_);
                if (stopping_) return;
                for (auto it = children_.begin(); it != children_.end();) {
                    // Each handle's own mutex is taken inside lock_; a handle that has already
                    // ended is moved out here so the scan never polls it again.
                    if (it->process->Reap(false)) {
                        ended.push_back(std::move(*it));
                        it = children_.erase(it);
                        continue;
                    }
                    if (it->process->pidfd.valid())
                        fds.push_back({it->process->pidfd.get(), POLLIN, 0});
                    else
                        anyWithoutPidfd = true;
                    ++it;
                }
                fds.push_back({wake_.get(), POLLIN, 0});
            }
            // This runs outside lock_, so a callback may call ReapWhenEnded (which locks in Adopt)
            // without deadlocking on the non-recursive mutex.
            for (Child& c : ended) {
                delete c.process;
                if (c.ended) c.ended();
            }
            // After reaping, the loop rescans at once instead of sleeping, because the poll set it
            // built is now stale.
            if (!ended.empty()) continue;
            // Without pidfds (old kernels) the children are polled for.
            if (poll(fds.data(), fds.size(), anyWithoutPidfd ? 100 : -1) < 0 && errno != EINTR)
                return;
            // Reading the eventfd resets its counter to zero; it is non-blocking, so when poll
            // woke for a child instead, this read simply fails.
            std::uint64_t count;
            (void)!read(wake_.get(), &count, sizeof count);
        }
    }

    std::mutex lock_;
    std::vector<Child> children_;
    UniqueFd wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: started after, and joined before, what it reads
};

Reaper& TheReaper() {
    static Reaper reaper;
    return reaper;
}

}  // namespace

void ReapWhenEnded(HPROCESS process, std::function<void()> ended) {
    if (process == nullptr) return;
    // Reap(false) returning true means the handle is already settled, so the Reap(true) below
    // returns immediately; only when Adopt fails does it really block.
    if (process->Reap(false) || !TheReaper().Adopt(process, ended)) {
        process->Reap(true);
        delete process;
        if (ended) ended();
    }
}

}  // namespace tgm::process
