#include "control/notify_window.h"

#include <algorithm>

#include "logging/logger.h"
#include "operations/messages.h"

namespace tgm {

NotifyWindow::NotifyWindow(CGameManagerCtrlEvents& control, IUnknown* owner)
    : control(control), owner(owner) {}

NotifyWindow::~NotifyWindow() { Destroy(); }

HWND NotifyWindow::Create() {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    if (window == nullptr) {
        window = CreateHiddenWindow([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            return WindowProc(hwnd, message, wParam, lParam);
        });
    }
    return window;
}

void NotifyWindow::Destroy() {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    if (window != nullptr) {
        DestroyWindow(window);
        window = nullptr;
    }
}

std::string NotifyWindow::CurrentId() {
    std::lock_guard guard(lock);
    return currentGame ? currentGame->ID : std::string();
}

bool NotifyWindow::DownloadProgress(const std::string& gameID, LONG* percent) {
    std::lock_guard guard(lock);
    if (!currentGame || currentGame->ID != gameID) return false;
    if (downloadComplete) {
        *percent = 100;
    } else if (currentGame->Length == 0) {
        *percent = 0;  // nothing known to divide by
    } else {
        // A catalog Length below the bytes received would give more than 100.
        const double share = static_cast<double>(bytesSoFar) / currentGame->Length * 100.0;
        *percent = static_cast<LONG>(std::clamp(share, 0.0, 100.0));
    }
    return true;
}

LRESULT NotifyWindow::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(threadChecker);
    IUnknown* const keep = owner;
    if (keep != nullptr) keep->AddRef();
    Handle(message, wParam, lParam);
    // The last reference may go here, and this window with it: nothing may follow.
    if (keep != nullptr) keep->Release();
    return 0;
}

void NotifyWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // The bookkeeping is done under the lock; every event fires after it is let go, so a sink
    // may call back into the control (GetDownloadProgress) from inside the event.
    const RegisteredMessages& m = Messages();
    if (message == m.SetGameInfo) {
        {
            std::lock_guard guard(lock);
            // The message owns the record it carries; the window keeps a copy of its own.
            const auto* record = reinterpret_cast<const GameRecord*>(wParam);
            if (record != nullptr)
                currentGame = *record;
            else
                currentGame.reset();
            bytesSoFar = 0;
            downloadComplete = false;
        }
        Logger().Debug("OnSetGameInfo");
    } else if (message == m.Error) {
        Logger().Debug("OnError");
        // The message owns the cause it may carry.
        const auto* cause = reinterpret_cast<const std::string*>(wParam);
        control.Fire_OnError(static_cast<LONG>(lParam), cause != nullptr ? *cause : std::string());
    } else if (message == m.DownloadUpdate) {
        std::string id;
        DWORD soFar = 0;
        DWORD total = 0;
        {
            std::lock_guard guard(lock);
            Logger().Debug("OnDownloadUpdate");
            bytesSoFar += static_cast<DWORD>(wParam);
            soFar = bytesSoFar;
            if (currentGame) {
                id = currentGame->ID;
                total = currentGame->Length;
            }
        }
        control.Fire_OnDownloadUpdate(id, static_cast<LONG>(soFar), static_cast<LONG>(total));
    } else if (message == m.DownloadComplete) {
        {
            std::lock_guard guard(lock);
            bytesSoFar = 0;
            downloadComplete = true;
            Logger().Debug("OnDownloadComplete");
        }
        control.Fire_OnDownloadComplete(CurrentId());
    } else if (message == m.GameStart) {
        Logger().Debug("OnGameStart");
        control.Fire_OnGameStart(CurrentId());
    } else if (message == m.GameEnd) {
        Logger().Debug("OnGameEnd");
        control.Fire_OnGameEnd(CurrentId());
    } else if (message == m.InstallStart) {
        Logger().Debug("OnInstallStart");
        control.Fire_OnInstallStart(CurrentId());
    } else if (message == m.InstallEnd) {
        Logger().Debug("OnInstallEnd");
        control.Fire_OnInstallEnd(CurrentId());
    } else if (message == m.UninstallStart) {
        Logger().Debug("OnUninstallStart");
        control.Fire_OnUninstallStart(CurrentId());
    } else if (message == m.UninstallEnd) {
        Logger().Debug("OnUninstallEnd");
        control.Fire_OnUninstallEnd(CurrentId());
    }
}

}  // namespace tgm
