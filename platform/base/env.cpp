/*
 * Keeps a process-wide, replaceable Env in a mutex-guarded slot that is created on first use.
 * RealEnv measures on the steady clock, sleeps in slices so a stop flag is noticed, and reads its
 * network time-out cap from the environment. ScopedEnv swaps an Env in and restores the previous
 * one. Current hands out a shared_ptr, so an Env replaced meanwhile lives on while callers still
 * hold it.
 */
#include "platform/base/env.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace tgm {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStopLookInterval(20);

class RealEnv final : public Env {
  public:
    RealEnv() {
        // Read once, at construction. atoll gives 0 for text that is not a number, and 0 or a
        // negative value leaves the cap at zero, which means no cap.
        if (const char* cap = std::getenv("TGM_INET_TIMEOUT_MS")) {
            const long long ms = std::atoll(cap);
            if (ms > 0) cap_ = milliseconds(ms);
        }
    }

    Clock::time_point Now() override { return Clock::now(); }

    bool SleepFor(Clock::duration duration, const std::atomic<bool>* stop) override {
        const Clock::time_point until = Clock::now() + duration;
        for (;;) {
            if (stop != nullptr && stop->load()) return false;
            const Clock::time_point now = Clock::now();
            if (now >= until) return true;
            // Without a stop flag, the thread sleeps the whole remainder. With one, a 50 ms wait
            // runs as slices of 20, 20 and 10 ms, checking the flag before each.
            std::this_thread::sleep_for(
                stop == nullptr ? until - now
                                : std::min<Clock::duration>(until - now, kStopLookInterval));
        }
    }

    milliseconds TimeoutCap() override { return cap_; }

  private:
    milliseconds cap_{0};
};

// Never destroyed: a thread still at work while the process exits (a page's control loading its
// catalog) may still wait.
struct Installed {
    std::mutex mutex;
    std::shared_ptr<Env> env;
};

Installed& Slot() {
    static auto* const installed = new Installed{{}, std::make_shared<RealEnv>()};
    return *installed;
}

}  // namespace

milliseconds Env::Capped(milliseconds timeout) {
    const milliseconds cap = TimeoutCap();
    // With a cap of 500 ms, a 30 s timeout becomes 500 ms. A zero cap passes the timeout through
    // unchanged.
    return cap > milliseconds(0) ? std::min(timeout, cap) : timeout;
}

std::shared_ptr<Env> Env::Current() {
    Installed& installed = Slot();
    std::lock_guard lock(installed.mutex);
    return installed.env;
}

ScopedEnv::ScopedEnv(std::shared_ptr<Env> env) {
    Installed& installed = Slot();
    std::lock_guard lock(installed.mutex);
    // The displaced Env is kept in previous_, and the destructor puts it back.
    previous_ = std::exchange(installed.env, std::move(env));
}

ScopedEnv::~ScopedEnv() {
    Installed& installed = Slot();
    std::lock_guard lock(installed.mutex);
    installed.env = std::move(previous_);
}

}  // namespace tgm
