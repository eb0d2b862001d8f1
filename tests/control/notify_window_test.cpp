// NotifyWindow and the Fire_ operations: posted notifications become events on the window's
// thread with the current game's ID and the running byte count; the first failing sink ends an
// event's delivery.

#include <gtest/gtest.h>

#include <thread>

#include "control/events.h"
#include "control/notify_window.h"
#include "operations/messages.h"
#include "platform/base/thread_checker.h"
#include "platform/com/activation.h"
#include "platform/window/window.h"
#include "tests/control/control_fixture.h"

namespace tgm::test {
namespace {

// The least an owner of a connection point must be.
class Container final : public IConnectionPointContainer {
  public:
    // Hands out this object for IUnknown and IConnectionPointContainer only; any other IID clears
    // the out pointer and gets E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // AddRef and Release return fixed counts and never free anything, since the container is a
    // fixture member whose lifetime is the test's.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Enumeration and lookup are refused, because the connection point only needs an owner it can
    // query.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
};

class NotifyWindowTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: point takes the container, events takes point, and
    // notify takes events. Each is therefore built after what it refers to. Both sinks advise in
    // order, so first is called before second on every event.
    NotifyWindowTest()
        : point(&container, DIID__IGameManagerCtrlEvents), events(point), notify(events, nullptr) {
        window = notify.Create();
        first = EventSink::Create();
        second = EventSink::Create();
        EXPECT_EQ(point.Advise(static_cast<IDispatch*>(first.get()), &firstCookie), S_OK);
        EXPECT_EQ(point.Advise(static_cast<IDispatch*>(second.get()), &secondCookie), S_OK);
    }
    // Tears down in the reverse of setup: the window goes before the sinks are unadvised.
    ~NotifyWindowTest() override {
        notify.Destroy();
        point.UnadviseAll();
    }

    // Posting only queues the message. Nothing reaches the sinks until window::PumpPending runs on
    // this thread.
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        ASSERT_TRUE(PostMessageA(window, message, wParam, lParam));
    }
    // Returns -1 when DownloadProgress reports false, as it does for an ID that is not the current
    // game; otherwise it returns the percent that was written.
    LONG Progress(const std::string& id) {
        LONG percent = -7;
        return notify.DownloadProgress(id, &percent) ? percent : -1;
    }

    Container container;
    com::ConnectionPoint point;
    CGameManagerCtrlEvents events;
    NotifyWindow notify;
    HWND window = nullptr;
    com::ComPtr<EventSink> first, second;
    DWORD firstCookie = 0, secondCookie = 0;
    const RegisteredMessages& m = Messages();
};

TEST_F(NotifyWindowTest, DownloadCountsAddUpAndCompleteGivesHundred) {
    GameRecord game;
    game.ID = "alpha";
    game.Length = 10000;
    EXPECT_EQ(Progress("alpha"), -1);  // before any operation
    // The message carries the record's address, so the record must outlive the pump that reads it.
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&game));
    Post(m.DownloadUpdate, 4096);
    window::PumpPending();
    // 4096 of 10000 bytes is 40.96 percent, truncated to 40. After 1000 more bytes, 5096 gives 50.
    EXPECT_EQ(Progress("alpha"), 40);
    EXPECT_EQ(Progress("beta"), -1);
    Post(m.DownloadUpdate, 1000);
    Post(m.Error, 0, 5);  // a refused request leaves the running download alone
    window::PumpPending();
    EXPECT_EQ(Progress("alpha"), 50);
    Post(m.DownloadComplete);
    Post(m.InstallStart);
    Post(m.InstallEnd);
    window::PumpPending();
    // Once DownloadComplete is handled, progress reads 100 whatever the byte count was.
    EXPECT_EQ(Progress("alpha"), 100);
    const std::vector<std::string> expected = {"OnDownloadUpdate(alpha,4096,10000)",
                                               "OnDownloadUpdate(alpha,5096,10000)",
                                               "OnError(5)",
                                               "OnDownloadComplete(alpha)",
                                               "OnInstallStart(alpha)",
                                               "OnInstallEnd(alpha)"};
    EXPECT_EQ(first->events(), expected);
    EXPECT_EQ(second->events(), expected);

    // A new operation starts its count again.
    GameRecord other;
    other.ID = "beta";
    other.Length = 2048;
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&other));
    Post(m.DownloadUpdate, 512);
    window::PumpPending();
    // 512 of 2048 is 25. Alpha is no longer the current game, so it reads -1.
    EXPECT_EQ(Progress("beta"), 25);
    EXPECT_EQ(Progress("alpha"), -1);
}

TEST_F(NotifyWindowTest, ASinkMayAskForProgressInsideADownloadEvent) {
    GameRecord game;
    game.ID = "alpha";
    game.Length = 1000;
    std::vector<LONG> seen;
    // The handler runs while the window is still dispatching the event. It reads 25 (250 of 1000)
    // during the update and 100 during DownloadComplete.
    first->OnEvent([&](const std::string&) { seen.push_back(Progress("alpha")); });
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&game));
    Post(m.DownloadUpdate, 250);
    Post(m.DownloadComplete);
    window::PumpPending();
    EXPECT_EQ(seen, (std::vector<LONG>{25, 100}));
}

TEST_F(NotifyWindowTest, ZeroOrShortLengthAndNoCurrentGame) {
    Post(m.GameStart);  // no current game yet: the empty ID
    window::PumpPending();
    EXPECT_EQ(first->events(), (std::vector<std::string>{"OnGameStart()"}));
    GameRecord game;
    game.ID = "zero";
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&game));
    Post(m.DownloadUpdate, 300);
    window::PumpPending();
    EXPECT_EQ(Progress("zero"), 0);  // Length 0: nothing to divide by
    GameRecord big;
    big.ID = "big";
    big.Length = 0xFFFFFFFF;
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&big));
    // 4294967294 of 4294967295 bytes: times 100, this needs more than 32 bits, and the ratio just
    // under one truncates to 99.
    Post(m.DownloadUpdate, 0xFFFFFFFE);
    window::PumpPending();
    EXPECT_EQ(Progress("big"), 99);  // truncated toward zero, computed without overflow
    GameRecord shortLength;
    shortLength.ID = "short";
    shortLength.Length = 1;
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&shortLength));
    // 22000000 bytes against a length of 1 would be billions of percent, so the result is clamped.
    Post(m.DownloadUpdate, 22000000);
    window::PumpPending();
    EXPECT_EQ(Progress("short"), 100);  // more bytes than the catalog said: never past 100
}

TEST_F(NotifyWindowTest, FirstFailingSinkEndsThatEventOnly) {
    GameRecord game;
    game.ID = "g";
    // The first sink still records OnGameStart but then fails. Since it advised first, delivery of
    // that event stops before the second sink, while later events reach both.
    first->FailOn(DISPID_OnGameStart);
    Post(m.SetGameInfo, reinterpret_cast<WPARAM>(&game));
    Post(m.GameStart);
    Post(m.GameEnd);
    Post(m.UninstallStart);
    Post(m.UninstallEnd);
    window::PumpPending();
    EXPECT_EQ(first->events(),
              (std::vector<std::string>{"OnGameStart(g)", "OnGameEnd(g)", "OnUninstallStart(g)",
                                        "OnUninstallEnd(g)"}));
    EXPECT_EQ(second->events(), (std::vector<std::string>{"OnGameEnd(g)", "OnUninstallStart(g)",
                                                          "OnUninstallEnd(g)"}));
    // A direct Fire_ call reports the sink's failure as E_FAIL, and an event that no sink rejects
    // returns S_OK.
    EXPECT_EQ(events.Fire_OnGameStart("g"), E_FAIL);
    EXPECT_EQ(events.Fire_OnGameEnd("g"), S_OK);
}

TEST_F(NotifyWindowTest, DestroyedWindowDropsLaterPosts) {
    notify.Destroy();
    // After Destroy the handle no longer accepts posts, so PostMessageA fails and pumping delivers
    // nothing.
    EXPECT_FALSE(PostMessageA(window, m.GameStart, 0, 0));
    window::PumpPending();
    EXPECT_TRUE(first->events().empty());
}

// Workers only post to the window; running its procedure elsewhere is caught where checks are on.
using NotifyWindowDeathTest = NotifyWindowTest;
TEST_F(NotifyWindowDeathTest, ItsProcedureOnAnotherThreadIsCaught) {
    if (!TGM_DCHECK_IS_ON) GTEST_SKIP() << "thread checks are off in this build";
    // The threadsafe style runs the death check in a freshly started child process rather than a
    // fork of this threaded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The procedure is called directly from a new thread, skipping the queue. With checks on, the
    // thread checker aborts with the quoted message.
    EXPECT_DEATH(std::thread([&] { notify.WindowProc(window, m.GameStart, 0, 0); }).join(),
                 "called on a thread the object is not bound to");
}

}  // namespace
}  // namespace tgm::test
