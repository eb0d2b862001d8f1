#include "platform/base/env.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_env.h"

namespace tgm {
namespace {

using namespace std::chrono_literals;

// The real Env sleeps its time, and a stop flag ends a long sleep within its 20 ms look.
TEST(EnvTest, ARealSleepLastsItsTimeOrEndsAtItsStop) {
    const std::shared_ptr<Env> env = Env::Current();
    const auto start = env->Now();
    EXPECT_TRUE(env->SleepFor(50ms, nullptr));
    EXPECT_GE(env->Now() - start, 50ms);

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(env->SleepFor(60s, &stop));
    const auto slept = std::chrono::steady_clock::now() - before;
    stopper.join();
    EXPECT_GE(slept, 100ms);
    EXPECT_LT(slept, 2s);
    EXPECT_FALSE(env->SleepFor(1s, &stop));  // already stopped: no sleep at all
}

// Scopes install their Env for the process and put back the one before; an operation that took
// an Env keeps it after its scope has gone.
TEST(EnvTest, ScopesNestAndAnEnvInUseOutlivesItsScope) {
    const std::shared_ptr<Env> real = Env::Current();
    std::weak_ptr<Env> outerSeen;
    {
        test::ScopedFakeEnv outer(5ms);
        std::shared_ptr<Env> inUse = Env::Current();
        outerSeen = inUse;
        EXPECT_NE(inUse, real);
        EXPECT_EQ(inUse->Capped(60s), 5ms);
        {
            test::ScopedFakeEnv inner;
            EXPECT_NE(Env::Current(), inUse);
            EXPECT_EQ(Env::Current()->Capped(60s), 60s);
        }
        EXPECT_EQ(Env::Current(), inUse);
        std::thread([&] { EXPECT_EQ(Env::Current(), inUse); }).join();
        inUse.reset();
        EXPECT_FALSE(outerSeen.expired());  // still installed
    }
    EXPECT_TRUE(outerSeen.expired());
    EXPECT_EQ(Env::Current(), real);
}

}  // namespace
}  // namespace tgm
