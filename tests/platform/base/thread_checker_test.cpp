/*
 * Tests that a thread checker answers true only on the thread it is bound to, starting with the
 * thread that made it. DetachFromThread lets the next caller bind it. Where checks are on, the
 * check macro ends the process on any other thread.
 */
#include "platform/base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace tgm {
namespace {

TEST(ThreadCheckerTest, BoundToItsThreadUntilDetached) {
    ThreadCheckerImpl checker;
    EXPECT_TRUE(checker.CalledOnValidThread());
    bool other = true;
    std::thread([&] { other = checker.CalledOnValidThread(); }).join();
    EXPECT_FALSE(other);

    // Detached, it binds to the next thread that asks.
    checker.DetachFromThread();
    std::thread([&] { other = checker.CalledOnValidThread(); }).join();
    EXPECT_TRUE(other);
    EXPECT_FALSE(checker.CalledOnValidThread());
}

TEST(ThreadCheckerDeathTest, ACallFromAnotherThreadEndsTheProcessWhereChecksAreOn) {
    if (!TGM_DCHECK_IS_ON) GTEST_SKIP() << "thread checks are off in this build";
    // The threadsafe style re-runs the test binary for the death test, because a thread is started
    // inside it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ThreadChecker checker;
    TGM_DCHECK_CALLED_ON_VALID_THREAD(checker);  // its own thread passes
    EXPECT_DEATH(std::thread([&] { TGM_DCHECK_CALLED_ON_VALID_THREAD(checker); }).join(),
                 "thread_checker_test.cpp:[0-9]+: called on a thread the object is not bound to");
}

}  // namespace
}  // namespace tgm
