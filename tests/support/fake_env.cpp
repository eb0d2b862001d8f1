/*
 * Test Env whose sleeps cost no time: SleepFor runs the OnSleep hook, then, unless stopped, adds
 * its duration to the offset that Now puts on the real clock and records it for Sleeps.
 */
#include "tests/support/fake_env.h"

#include <thread>
#include <utility>

namespace tgm::test {

Env::Clock::time_point FakeEnv::Now() {
    std::lock_guard lock(mutex_);
    return Clock::now() + skipped_;
}

bool FakeEnv::SleepFor(Clock::duration duration, const std::atomic<bool>* stop) {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and run outside it, so the hook may call OnSleep or Sleeps without
        // deadlocking on the mutex.
        hook = hook_;
    }
    if (hook) hook();
    if (stop != nullptr && stop->load()) return false;
    {
        std::lock_guard lock(mutex_);
        skipped_ += duration;
        sleeps_.push_back(duration);
    }
    // What the sleeper waits for may be another thread's doing.
    std::this_thread::yield();
    return true;
}

void FakeEnv::OnSleep(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<Env::Clock::duration> FakeEnv::Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace tgm::test
