#pragma once
// CProcessManager: installs, launches and uninstalls a control's games, one operation at a time
// on a worker thread of its own, or on the caller's thread for a synchronous request. It never
// calls the page: every start, end, progress report and error is a registered message posted to
// the control's NotifyWindow (operations/messages.h).
//
// Threads: every public operation and the destructor run on the control's (page's) thread.
// A worker gets its own copy of everything it reads (record, command, folder, parameters, the
// HTTP client by shared ownership), so neither a later request nor teardown can change or free
// what it uses. Teardown does not wait for a running worker: the thread is left to finish on its
// own (its child process keeps running) and its later posts fail on the destroyed window.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "catalog/game_record.h"
#include "platform/base/win_types.h"
#include "platform/window/window.h"

namespace tgm {

class CInternetClient;

class CProcessManager {
  public:
    explicit CProcessManager(HWND notifyWindowHandle);
    virtual ~CProcessManager();
    CProcessManager(const CProcessManager&) = delete;
    CProcessManager& operator=(const CProcessManager&) = delete;

    // Each returns false when refused (busy: error 5 posted, asynchronous requests only) or when
    // the operation's own check fails; an accepted asynchronous request returns true. A
    // synchronous launch or uninstall returns whether the child process was created; a
    // synchronous install whether its installer was started and ran to its end.
    bool LaunchGame(const GameRecord& game, const std::string& exePath, const std::string& workDir,
                    bool bAsync);
    bool LaunchGame(const GameRecord& game, const std::string& exePath, const std::string& workDir,
                    const std::string& params, bool bAsync);
    bool InstallGame(const GameRecord& game, bool bAsync);
    bool UninstallGame(const GameRecord& game, const std::string& uninstallPath, bool bAsync);

  private:
    enum class WorkRoutine { None, Launch, Install, Uninstall };

    // What one operation works on, copied when the request is accepted.
    struct Job {
        HWND notifyWindowHandle = nullptr;
        WorkRoutine workRoutine = WorkRoutine::None;
        GameRecord game;
        std::string exePath;
        std::string workDir;
        std::string params;
        std::string uninstallPath;
        std::shared_ptr<CInternetClient> httpClient;
        // On a worker thread the message that ends the operation (its end or its error) is
        // posted only once the worker has cleaned up and counts as finished, so that a page
        // reacting to it is not refused as busy and finds nothing left behind.
        bool onWorkerThread = false;
        UINT pendingEndMessage = 0;
        LPARAM pendingEndLParam = 0;
    };

    struct WorkerState {
        std::atomic<bool> finished{false};
    };

    // Busy rule of asynchronous requests: true (after posting error 5) while a worker runs.
    bool RefuseWhileBusy();
    bool WorkerRunning() const;
    // Stores the record and posts SetGameInfo carrying a copy of it.
    void AcceptGame(const GameRecord& record);
    bool Dispatch(Job job, bool bAsync);
    void StartWorker(Job job);
    std::shared_ptr<CInternetClient> ClientFor(bool besideWorker);

    static DWORD WorkerThreadEntry(Job& job);
    static bool RunWorkRoutine(Job& job);
    static bool LaunchWorker(Job& job);
    static bool InstallWorker(Job& job);
    static bool UninstallWorker(Job& job);
    static bool RunAndWait(Job& job, const std::string& command, UINT startMessage,
                           UINT endMessage);
    static void Post(const Job& job, UINT message, WPARAM wParam, LPARAM lParam);
    // The operation's last message: held back until the worker is finished, or posted at once
    // on the caller's thread (whose queue waits until the call has returned anyway).
    static void PostEnd(Job& job, UINT message, LPARAM lParam = 0);

    const HWND notifyWindowHandle;
    WorkRoutine workRoutine = WorkRoutine::None;
    std::string exePath;
    std::string workDir;
    std::string params;
    std::string uninstallPath;
    GameRecord game;
    std::thread workerThread;
    std::shared_ptr<WorkerState> workerState;
    std::shared_ptr<CInternetClient> httpClient;
};

}  // namespace tgm
