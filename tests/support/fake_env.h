#pragma once
// An Env for tests whose sleeps take no time: each moves its clock on by the time asked and
// returns at once. Its clock is the real one plus every sleep so far, so real waits (for a
// server's answer) count as they happen. It keeps the sleeps asked for, and caps network
// time-outs and back-offs at what the test says (none at first).
//
//   test::ScopedFakeEnv env(std::chrono::milliseconds(300));
//   ... a download whose server drops it five times without getting further ...
//   EXPECT_EQ(env->Sleeps(), (std::vector<Env::Clock::duration>{300ms, 300ms, ...}));
//
// Every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/env.h"

namespace tgm::test {

class FakeEnv final : public Env {
  public:
    explicit FakeEnv(std::chrono::milliseconds timeoutCap = {}) : cap_(timeoutCap) {}

    Clock::time_point Now() override;
    bool SleepFor(Clock::duration duration, const std::atomic<bool>* stop) override;
    std::chrono::milliseconds TimeoutCap() override { return cap_.load(); }

    void SetTimeoutCap(std::chrono::milliseconds cap) { cap_.store(cap); }
    // Runs `hook` on the sleeping thread at the start of each sleep, before the sleep looks at
    // its stop flag: what happens "during" a pause (a cancel) happens there.
    void OnSleep(std::function<void()> hook);
    // Every sleep asked for and not stopped, in order.
    std::vector<Clock::duration> Sleeps() const;

  private:
    std::atomic<std::chrono::milliseconds> cap_;
    mutable std::mutex mutex_;
    std::function<void()> hook_;
    Clock::duration skipped_{0};
    std::vector<Clock::duration> sleeps_;
};

// A FakeEnv installed for the whole process while this lives.
class ScopedFakeEnv {
  public:
    explicit ScopedFakeEnv(std::chrono::milliseconds timeoutCap = {})
        : env_(std::make_shared<FakeEnv>(timeoutCap)), installed_(env_) {}
    FakeEnv* operator->() const { return env_.get(); }

  private:
    const std::shared_ptr<FakeEnv> env_;
    ScopedEnv installed_;
};

}  // namespace tgm::test
