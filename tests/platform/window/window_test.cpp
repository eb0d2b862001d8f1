// Hidden windows and thread queues: each case says what the system's own windowing does.

#include "platform/window/window.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/base/last_error.h"

namespace tgm {
namespace {

using namespace std::chrono_literals;

struct Delivered {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::thread::id thread;
};

// A hidden window of the calling thread that records what reaches its procedure.
struct Recorder {
    std::vector<Delivered> seen;
    HWND window = CreateHiddenWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        seen.push_back({m, w, l, std::this_thread::get_id()});
        return 0;
    });
    ~Recorder() { DestroyWindow(window); }
};

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The same name gives the same number in the whole process, in any letter case, and numbers lie
// in the registered range.
TEST(WindowMessageNumbers, SameNameSameNumberProcessWide) {
    const UINT a = RegisterWindowMessageA("WindowTestMessageA");
    const UINT b = RegisterWindowMessageA("WindowTestMessageB");
    UINT fromOtherThread = 0;
    std::thread([&] { fromOtherThread = RegisterWindowMessageA("windowtestmessagea"); }).join();
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, RegisterWindowMessageA("WindowTestMessageA"));
    EXPECT_EQ(a, fromOtherThread);
    EXPECT_EQ(0u, RegisterWindowMessageA(""));
    EXPECT_EQ(0u, RegisterWindowMessageA(nullptr));
}

// Messages from several posting threads all arrive, each thread's in the order it posted them,
// and the procedure runs on the owner thread.
TEST(WindowPost, OrderPerPosterFromSeveralThreadsOnOwnerThread) {
    Recorder r;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessageA(r.window, 0xC100, t, i));
        });
    for (auto& p : posters) p.join();
    EXPECT_EQ(std::size_t{kThreads * kEach}, window::PumpPending());

    std::vector<LPARAM> next(kThreads, 0);
    for (const Delivered& d : r.seen) {
        EXPECT_EQ(std::this_thread::get_id(), d.thread);
        ASSERT_LT(d.wParam, std::size_t{kThreads});
        EXPECT_EQ(next[d.wParam], d.lParam) << "poster " << d.wParam;
        next[d.wParam] = d.lParam + 1;
    }
    EXPECT_EQ(std::size_t{kThreads * kEach}, r.seen.size());
}

// Posting to a destroyed window fails; what was queued for it before is dropped, while other
// windows of the thread still get theirs in order.
TEST(WindowPost, FailsAfterDestroyAndQueuedMessagesAreDropped) {
    Recorder keep;
    std::vector<UINT> gone;
    HWND w = CreateHiddenWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        gone.push_back(m);
        return 0;
    });
    ASSERT_NE(nullptr, w);
    ASSERT_TRUE(PostMessageA(w, 1, 0, 0));
    ASSERT_TRUE(PostMessageA(keep.window, 2, 0, 0));
    ASSERT_TRUE(DestroyWindow(w));
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(w, 3, 0, 0));
    EXPECT_NE(0u, GetLastError());
    EXPECT_FALSE(DestroyWindow(w));
    ASSERT_TRUE(PostMessageA(keep.window, 4, 0, 0));
    window::PumpPending();
    EXPECT_TRUE(gone.empty());
    ASSERT_EQ(2u, keep.seen.size());
    EXPECT_EQ(2u, keep.seen[0].message);
    EXPECT_EQ(4u, keep.seen[1].message);
    EXPECT_FALSE(PostMessageA(nullptr, 1, 0, 0));
}

// Only the owner thread delivers a window's messages or may destroy it.
TEST(WindowPost, OnlyTheOwnerPumpsOrDestroys) {
    Recorder r;
    ASSERT_TRUE(PostMessageA(r.window, 7, 0, 0));
    std::size_t pumpedElsewhere = 99;
    BOOL destroyedElsewhere = TRUE;
    std::thread([&] {
        pumpedElsewhere = window::PumpPending();
        destroyedElsewhere = DestroyWindow(r.window);
    }).join();
    EXPECT_EQ(0u, pumpedElsewhere);
    EXPECT_FALSE(destroyedElsewhere);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(1u, window::PumpPending());
    ASSERT_EQ(1u, r.seen.size());
}

// The queue's descriptor is readable exactly while messages wait; PumpFor wakes for a message
// posted later by another thread and returns 0 when nothing came.
TEST(WindowQueueFd, ReadableWhileMessagesWaitAndPumpForWakes) {
    Recorder r;
    const int fd = window::QueueFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, window::QueueFd());
    EXPECT_FALSE(Readable(fd));
    ASSERT_TRUE(PostMessageA(r.window, 1, 0, 0));
    ASSERT_TRUE(PostMessageA(r.window, 2, 0, 0));
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(2u, window::PumpPending());
    EXPECT_FALSE(Readable(fd));

    EXPECT_EQ(0u, window::PumpFor(0ms));
    std::thread poster([&] { PostMessageA(r.window, 3, 0, 0); });
    std::size_t got = 0;
    for (int i = 0; i < 100 && got == 0; ++i) got = window::PumpFor(100ms);
    poster.join();
    EXPECT_EQ(1u, got);
    ASSERT_EQ(3u, r.seen.size());
    EXPECT_EQ(3u, r.seen[2].message);

    // A thread that asks for its descriptor only once messages wait finds it readable at once.
    std::thread([] {
        Recorder late;
        ASSERT_TRUE(PostMessageA(late.window, 1, 0, 0));
        const int lateFd = window::QueueFd();
        EXPECT_TRUE(Readable(lateFd));
        window::PumpPending();
        EXPECT_FALSE(Readable(lateFd));
    }).join();
}

// A procedure that posts to its own window is not run again within the same PumpPending, and
// one that destroys its window mid-pump drops the rest of its messages.
TEST(WindowPump, RepostAndSelfDestroyInsideProcedure) {
    int runs = 0;
    HWND self = nullptr;
    self = CreateHiddenWindow([&](HWND w, UINT m, WPARAM, LPARAM) -> LRESULT {
        ++runs;
        if (m == 1) PostMessageA(w, 0, 0, 0);
        if (m == 2) DestroyWindow(w);
        return 0;
    });
    ASSERT_TRUE(PostMessageA(self, 1, 0, 0));
    EXPECT_EQ(1u, window::PumpPending());
    EXPECT_EQ(1, runs);
    EXPECT_EQ(1u, window::PumpPending());  // the repost
    ASSERT_TRUE(PostMessageA(self, 2, 0, 0));
    ASSERT_TRUE(PostMessageA(self, 3, 0, 0));
    window::PumpPending();
    EXPECT_EQ(3, runs);
    EXPECT_FALSE(PostMessageA(self, 3, 0, 0));
}

// A thread that exits with messages still queued loses them; its windows go with it, so later
// posts fail instead of reaching a dead queue.
TEST(WindowThreadExit, QueuedMessagesAreLostAndWindowsGone) {
    HWND orphan = nullptr;
    std::atomic<int> delivered{0};
    std::thread owner([&] {
        orphan = CreateHiddenWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            ++delivered;
            return 0;
        });
        PostMessageA(orphan, 1, 0, 0);
        PostMessageA(orphan, 2, 0, 0);
    });
    owner.join();
    ASSERT_NE(nullptr, orphan);
    EXPECT_FALSE(PostMessageA(orphan, 3, 0, 0));
    EXPECT_EQ(0, delivered.load());
}

// Posts racing the owner's DestroyWindow either land before it (and are dropped) or fail; none
// is delivered afterwards and nothing is touched after it is freed.
TEST(WindowPost, RacingDestroyIsSafe) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> delivered{0};
        HWND w = CreateHiddenWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
            ++delivered;
            return 0;
        });
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < 3; ++t)
            posters.emplace_back([&] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 200; ++i)
                    if (!PostMessageA(w, 1, 0, 0)) ++failures;
            });
        go = true;
        window::PumpPending();
        const int before = delivered.load();
        ASSERT_TRUE(DestroyWindow(w));
        for (auto& p : posters) p.join();
        window::PumpPending();
        EXPECT_EQ(before, delivered.load());
        EXPECT_FALSE(PostMessageA(w, 1, 0, 0));
    }
}

}  // namespace
}  // namespace tgm
