#pragma once
// CProcessManager: installs, launches and uninstalls a control's games, one operation at a time
// on a worker thread of its own, or on the caller's thread for a synchronous request. It never
// calls the page: every start, end, progress report and error is a registered message posted to
// one of the control's two NotifyWindows (operations/messages.h): the asynchronous operation's,
// or the synchronous requests', so that a request made beside a running operation never changes
// the game that operation's messages are about.
//
// Threads: every public operation and the destructor run on the control's (page's) thread.
// A worker gets its own copy of everything it reads (record, command, folder, parameters, the
// HTTP client by shared ownership), so a later request can't change or free what it uses.
// The worker is owned: teardown stops its download or its wait for the game's lock and joins
// it. A child it already started (an installer, a game) is not killed: it runs on, holding the
// game's lock, and is reaped when it ends (platform/process/reaper.h).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "catalog/game_record.h"
#include "operations/download_control.h"
#include "platform/base/win_types.h"
#include "platform/window/window.h"

namespace tgm {

class CInternetClient;
class SessionStart;

class CProcessManager {
  public:
    // notifyWindowHandle hears the asynchronous operations, callWindowHandle the synchronous ones
    // (the same window when null).
    explicit CProcessManager(HWND notifyWindowHandle, HWND callWindowHandle = nullptr);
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
    // Stops the running asynchronous install before its installer starts (its worker then
    // removes the staging folder and posts error 1); false when no such install runs (nothing,
    // a game, an uninstaller or an installer running).
    bool CancelOperation();
    // The partial file the last asynchronous install left for the next one, when it ended
    // before its download did and kept one.
    std::optional<DownloadControl::Kept> KeptPartial() const;
    // Caps the downloads of the installs accepted from now on (bytes a second; 0: the
    // MaxDownloadRate setting).
    void SetDownloadRateCap(DWORD bytesPerSecond) { rateCap = bytesPerSecond; }
    // Who starts this manager's games, for the record of their sessions (a page's origin).
    void SetStarter(std::string starter) { this->starter = std::move(starter); }

  private:
    enum class WorkRoutine { None, Launch, Install, Uninstall };

    struct WorkerState {
        std::atomic<bool> finished{false};
        // Set by teardown: the worker stops what it can and leaves its child running.
        std::atomic<bool> stopping{false};
    };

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
        std::shared_ptr<DownloadControl> download;
        DWORD rateCap = 0;    // 0: the MaxDownloadRate setting
        std::string starter;  // who starts a game, for its session's record
        // On a worker thread the message that ends the operation (its end or its error) is
        // posted only once the worker has cleaned up and counts as finished, so that a page
        // reacting to it is not refused as busy and finds nothing left behind.
        bool onWorkerThread = false;
        UINT pendingEndMessage = 0;
        LPARAM pendingEndLParam = 0;
        std::shared_ptr<const std::string> pendingCause;
        // The worker's state (null for a synchronous request, which nothing stops).
        std::shared_ptr<const WorkerState> worker;

        bool Stopping() const { return worker && worker->stopping; }
    };

    // Busy rule of asynchronous requests: true (after posting error 5) while a worker runs.
    bool RefuseWhileBusy();
    bool WorkerRunning() const;
    // Stores the record and posts SetGameInfo carrying a copy of it to the request's window.
    void AcceptGame(const GameRecord& record, bool bAsync);
    bool Dispatch(Job job, bool bAsync);
    // The window of a request's messages.
    HWND WindowFor(bool bAsync) const { return bAsync ? notifyWindowHandle : callWindowHandle; }
    void StartWorker(Job job);
    std::shared_ptr<CInternetClient> ClientFor(bool besideWorker);

    static DWORD WorkerThreadEntry(Job& job);
    static bool RunWorkRoutine(Job& job);
    static bool LaunchWorker(Job& job);
    static bool InstallWorker(Job& job);
    static bool UninstallWorker(Job& job);
    // lockFd, when not -1, is the game's lock (operations/game_lock.h), held by the child.
    // session, when given, is the claim of a game's session: the child then leads a process
    // group of its own, which the session follows.
    static bool RunAndWait(Job& job, const std::string& command, UINT startMessage, UINT endMessage,
                           int lockFd = -1, SessionStart* session = nullptr);
    // The same without the check of a catalog command's executable: for a path of our own.
    static bool StartAndWait(Job& job, const std::string& command, UINT startMessage,
                             UINT endMessage, int lockFd = -1, SessionStart* session = nullptr);
    static void Post(const Job& job, UINT message, WPARAM wParam, LPARAM lParam);
    // The operation's last message: held back until the worker is finished, or posted at once
    // on the caller's thread (whose queue waits until the call has returned anyway). An error
    // carries its cause (logging/failure_cause.h) to the control.
    static void PostEnd(Job& job, UINT message, LPARAM lParam = 0);
    static void PostNow(const Job& job, UINT message, LPARAM lParam,
                        std::shared_ptr<const std::string> cause);

    const HWND notifyWindowHandle;
    const HWND callWindowHandle;
    WorkRoutine workRoutine = WorkRoutine::None;
    std::string exePath;
    std::string workDir;
    std::string params;
    std::string uninstallPath;
    GameRecord game;
    std::thread workerThread;
    std::shared_ptr<WorkerState> workerState;
    std::shared_ptr<CInternetClient> httpClient;
    std::shared_ptr<DownloadControl> runningDownload;  // of the worker, when it installs
    DWORD rateCap = 0;
    std::string starter;
};

}  // namespace tgm
