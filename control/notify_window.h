#pragma once
// NotifyWindow: the hidden window through which a control's workers reach the page. Workers post
// the registered messages (operations/messages.h) to it; its procedure runs on the control's
// thread, keeps the current game and its download count, and fires the matching events.

#include <mutex>
#include <optional>
#include <string>

#include "catalog/game_record.h"
#include "control/events.h"
#include "platform/base/thread_checker.h"
#include "platform/window/window.h"

namespace tgm {

class NotifyWindow {
  public:
    // owner (may be null) is the object a sink may let go of inside an event; it is kept alive
    // until the message that fired the event has been handled.
    NotifyWindow(CGameManagerCtrlEvents& control, IUnknown* owner);
    ~NotifyWindow();
    NotifyWindow(const NotifyWindow&) = delete;
    NotifyWindow& operator=(const NotifyWindow&) = delete;

    // Creates the hidden window on the calling thread (the control's); null when that failed.
    HWND Create();
    // Destroys the window; messages still queued for it are lost.
    void Destroy();
    HWND Window() const { return window; }

    // Percent of the current game's download when gameID names the current game (100 once the
    // download is complete; 0 while the game's Length is 0; never beyond 0..100); false when
    // another or no game is current. Takes the window's lock.
    bool DownloadProgress(const std::string& gameID, LONG* percent);

    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  private:
    void Handle(UINT message, WPARAM wParam, LPARAM lParam);
    std::string CurrentId();

    CGameManagerCtrlEvents& control;
    IUnknown* const owner;
    HWND window = nullptr;
    // Copied from the SetGameInfo message of the operation whose messages come next.
    std::optional<GameRecord> currentGame;
    DWORD bytesSoFar = 0;
    bool downloadComplete = false;
    // Guards the three fields above; never held while an event fires.
    std::mutex lock;
    // The control's thread, which creates the window and runs its procedure.
    ThreadChecker threadChecker;
};

}  // namespace tgm
