// Install: stages a game's installer (downloaded, or the streaming component's file), checks
// its digest against the catalog, runs it and removes it.

#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/fs.h"
#include "platform/fs/temp_name.h"
#include "resources/public_identity.h"
#include "transfer/internet_client.h"
#include "transfer/sha1.h"

namespace tgm {
namespace {

// A fresh folder named by the tick count in the user's temporary folder. A name that exists is
// skipped for the next number, so the search ends after every number has been tried once.
bool CreateInstallFolder(std::string& folder) {
    const std::string parent = fs::TempFolder();
    const DWORD tick = GetTickCount();
    for (DWORD attempt = 0; attempt <= 0xFFFF; ++attempt) {
        const UINT unique = tick + attempt;
        if (unique == 0) continue;
        GetTempFileNameA(parent, "QVM", unique, folder);
        if (fs::CreateFolder(folder)) return true;
        if (GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) return false;
    }
    return false;
}

}  // namespace

bool CProcessManager::InstallGame(const GameRecord& record, bool bAsync) {
    if (bAsync && RefuseWhileBusy()) return false;
    const bool besideWorker = WorkerRunning();
    AcceptGame(record);
    workRoutine = WorkRoutine::Install;
    Job job;
    job.game = record;
    job.httpClient = ClientFor(besideWorker);
    // The installer runs with an empty command line in its own folder, never with what the
    // last launch used.
    return Dispatch(std::move(job), bAsync);
}

bool CProcessManager::InstallWorker(Job& job) {
    const RegisteredMessages& m = Messages();
    std::string folder;
    if (!CreateInstallFolder(folder)) {
        Logger().Error("Couldn't create a temporary directory.");
        return false;
    }

    std::string installer;
    if (job.game.UseTambleStream) {
        installer = job.game.streamFilePath;
        if (installer.empty() || !fs::Exists(installer)) {
            Logger().Error(text::Format("Cannot find file: %s. Game ID: %s",
                                        EscapeForLog(installer).c_str(),
                                        EscapeForLog(job.game.ID).c_str()));
            PostEnd(job, m.Error, ERROR_NOINSTALLER);
            fs::RemoveFolder(folder);
            return false;
        }
    } else {
        installer = folder + "/setup.exe";
        // Raises on failure, leaving the folder and the partial file for the caller's frame.
        try {
            job.httpClient->Download(job.game.URL, installer, job.notifyWindowHandle,
                                     m.DownloadUpdate);
        } catch (const CDownloadError&) {
            PostEnd(job, m.Error, ERROR_DOWNLOAD);
            throw;
        }
        Post(job, m.DownloadComplete, 0, 0);
    }

    if (!VerifyFileDigest(installer, job.game.Digest)) {
        PostEnd(job, m.Error, ERROR_SECURITYCHECK);
        // Goes only when empty: a downloaded installer stays inside it for inspection.
        fs::RemoveFolder(folder);
        return false;
    }

    // Only checked files get the execute permission. If it can't be given, the start fails and
    // reports error 2.
    fs::MakeExecutableForOwner(installer);
    Logger().Debug("Launching installer.");
    const bool ran = RunAndWait(job, installer, m.InstallStart, m.InstallEnd);
    fs::DeleteFile(installer);
    fs::RemoveFolder(folder);
    return ran;
}

}  // namespace tgm
