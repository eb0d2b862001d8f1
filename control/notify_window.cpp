#include "control/notify_window.h"

#include "logging/logger.h"
#include "operations/messages.h"

namespace tgm {

NotifyWindow::NotifyWindow(CGameManagerCtrlEvents& control, IUnknown* owner)
    : control(control), owner(owner) {}

NotifyWindow::~NotifyWindow() { Destroy(); }

HWND NotifyWindow::Create() {
    if (window == nullptr) {
        window = CreateHiddenWindow([this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
            return WindowProc(hwnd, message, wParam, lParam);
        });
    }
    return window;
}

void NotifyWindow::Destroy() {
    if (window != nullptr) {
        DestroyWindow(window);
        window = nullptr;
    }
}

std::string NotifyWindow::CurrentId() const { return currentGame ? currentGame->ID : std::string(); }

bool NotifyWindow::DownloadProgress(const std::string& gameID, LONG* percent) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (currentGame == nullptr || currentGame->ID != gameID) return false;
    if (downloadComplete) {
        *percent = 100;
    } else if (currentGame->Length == 0) {
        *percent = 0;  // nothing known to divide by
    } else {
        const double share = static_cast<double>(bytesSoFar) / currentGame->Length * 100.0;
        *percent = static_cast<LONG>(share);
    }
    return true;
}

LRESULT NotifyWindow::WindowProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    IUnknown* const keep = owner;
    if (keep != nullptr) keep->AddRef();
    Handle(message, wParam, lParam);
    // The last reference may go here, and this window with it: nothing may follow.
    if (keep != nullptr) keep->Release();
    return 0;
}

void NotifyWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const RegisteredMessages& m = Messages();
    if (message == m.SetGameInfo) {
        currentGame = reinterpret_cast<const GameRecord*>(wParam);
        bytesSoFar = 0;
        downloadComplete = false;
        Logger().Debug("OnSetGameInfo");
    } else if (message == m.Error) {
        Logger().Debug("OnError");
        control.Fire_OnError(static_cast<LONG>(lParam));
    } else if (message == m.DownloadUpdate) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        Logger().Debug("OnDownloadUpdate");
        bytesSoFar += static_cast<DWORD>(wParam);
        const DWORD total = currentGame ? currentGame->Length : 0;
        control.Fire_OnDownloadUpdate(CurrentId(), static_cast<LONG>(bytesSoFar),
                                      static_cast<LONG>(total));
    } else if (message == m.DownloadComplete) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        bytesSoFar = 0;
        downloadComplete = true;
        Logger().Debug("OnDownloadComplete");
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
