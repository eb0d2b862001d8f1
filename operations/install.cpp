// Install: stages a game's installer (downloaded, or the streaming component's file), checks
// its digest against the catalog, runs it and removes it.
//
// Staging happens in a fresh folder only the user may enter, in the user's cache (tgm/staging/)
// beside the partial downloads, so a big installer never has to fit a RAM-backed /tmp and the
// finished download moves by a rename. A download whose catalog entry has a digest goes first
// into tgm/partial/, named by the URL and the digest, so that an install cut short by a killed
// process continues there the next time; the finished file then moves into the staging folder.
// One installer of a game runs at a time for the user (operations/game_lock.h). The installer is
// opened once and sealed (no write permission left) before its digest is taken through that
// descriptor, and the path is checked to still name that sealed file just before it runs.

#include <ctime>

#include "config/game_registry.h"
#include "config/registry_functions.h"
#include "logging/failure_cause.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "operations/game_lock.h"
#include "operations/messages.h"
#include "operations/process_manager.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/file_io.h"
#include "platform/fs/fs.h"
#include "platform/fs/kept_files.h"
#include "platform/fs/staging.h"
#include "platform/fs/temp_name.h"
#include "platform/registry/registry.h"
#include "resources/public_identity.h"
#include "resources/string_table.h"
#include "transfer/file_digest.h"
#include "transfer/internet_client.h"
#include "transfer/sha1.h"

namespace tgm {
namespace {

constexpr char kCancelledLine[] = "The install of %s was cancelled.";
constexpr char kPageGoneLine[] = "The install of %s stopped: its page went away.";

// An install that ends before its installer, by the page's cancel or with its page gone: one
// Info line, and "cancelled" as the cause the page's error carries (the transfer's own lines
// say only how the download stopped).
void NoteEndedEarly(const std::string& gameID, bool pageGone) {
    Logger().Info(
        text::Format(pageGone ? kPageGoneLine : kCancelledLine, EscapeForLog(gameID).c_str()));
    ForgetFailureCause();
    NoteFailureCause("cancelled");
}

constexpr std::time_t kStagingKeptSeconds = 24 * 60 * 60;
constexpr std::time_t kPartialKeptSeconds = 7 * 24 * 60 * 60;

// Where staging folders are made: the user's cache, else (no home, or a cache that can't be
// made) the temporary folder.
std::string StagingParent() {
    const std::string cache = fs::UserCacheFolder();
    if (!cache.empty()) {
        const std::string staging = cache + "/tgm/staging";
        if (fs::CreatePrivateFolders(staging)) return staging;
    }
    return fs::TempFolder();
}

// A fresh folder named by the tick count. A name that exists is skipped for the next number, so
// the search ends after every number has been tried once.
bool CreateInstallFolder(const std::string& parent, std::string& folder) {
    const DWORD tick = GetTickCount();
    for (DWORD attempt = 0; attempt <= 0xFFFF; ++attempt) {
        const UINT unique = tick + attempt;
        if (unique == 0) continue;
        GetTempFileNameA(parent, "QVM", unique, folder);
        if (fs::CreatePrivateFolder(folder)) return true;
        if (GetLastError() != static_cast<DWORD>(ERROR_ALREADY_EXISTS)) return false;
    }
    return false;
}

// Staging folders of this user that earlier installs left (failed checks kept for inspection,
// killed runs) go once they are a day old.
void RemoveStaleStagingFolders(const std::string& parent) {
    std::vector<fs::Entry> entries;
    if (!fs::ListEntries(parent, "QVM", ".tmp", entries)) return;
    const std::time_t now = std::time(nullptr);
    for (const auto& e : entries) {
        if (!e.folder || !e.ownedByUser || now - e.modified < kStagingKeptSeconds) continue;
        const std::string path = parent + "/" + e.name;
        if (fs::RemoveFolderAndFiles(path))
            Logger().Info(text::Format("Removed the staging folder %s left by an earlier install.",
                                       path.c_str()));
    }
}

std::string PartialFolder() {
    const std::string cache = fs::UserCacheFolder();
    return cache.empty() ? std::string() : cache + "/tgm/partial";
}

// The partial folder and the folder holding it are the user's alone: no one else can plant a
// link or a file in it, or swap it for a folder of their own.
bool PartialFolderIsPrivate(const std::string& folder) {
    return fs::IsPrivateFolder(folder) && fs::IsPrivateFolder(folder.substr(0, folder.rfind('/')));
}

// Where a download of this URL and digest is kept between runs.
std::string PartialFileName(const GameRecord& game) {
    return DigestName(game.URL + "\n" + text::AsciiLowerCopy(game.Digest));
}

// Partial downloads a week old go; those kept that no download holds give back the space a
// killed run reserved for them. A folder others may write to is left alone. The catalog's length
// says nothing of a kept file (the digest decides): one longer than the server's file is found
// out by the server's answer to its continuation, and comes again from its start.
void RemoveStalePartials(const GameRecord&) {
    const std::string folder = PartialFolder();
    std::vector<fs::Entry> entries;
    if (folder.empty() || !PartialFolderIsPrivate(folder) ||
        !fs::ListEntries(folder, "", "", entries))
        return;
    const std::time_t now = std::time(nullptr);
    for (const auto& e : entries) {
        if (e.folder || !e.ownedByUser) continue;
        if (now - e.modified < kPartialKeptSeconds) {
            fs::ReleaseReservedSpaceOfIdle(folder + "/" + e.name);
            continue;
        }
        fs::DeleteFile(folder + "/" + e.name);
    }
}

// The cap of a download: the one its host set for the control, else MaxDownloadRate.
DWORD DownloadRateCap(DWORD hostsCap) {
    if (hostsCap != 0) return hostsCap;
    char key[256] = {};
    LoadStringA(IDS_REGKEY_SETTINGS, key, sizeof key);
    const DWORD rate = ReadRegistryDword(key, "MaxDownloadRate", HKEY_LOCAL_MACHINE);
    return rate == 0xFFFFFFFFu ? 0 : rate;
}

// Downloads the game's installer to `installer` (in the staging folder). Raises as the client
// does; a URL that can't be opened has posted nothing yet.
void DownloadInstaller(const GameRecord& game, CInternetClient& client, HWND window,
                       const std::string& installer, DownloadControl& control, DWORD rateCap) {
    DownloadOptions options;
    if (game.Length > 0) options.expectedLength = game.Length;
    options.digestChecks = !game.Digest.empty();
    options.maxRate = DownloadRateCap(rateCap);
    options.cancel = control.Flag();

    // Only a file the catalog's digest will check may be continued from an earlier run. While
    // another install (another page, another process) writes the same partial file, this one
    // downloads straight into its staging folder instead of writing beside it.
    std::string partial;
    UniqueFd partialLock;
    const std::string partials = PartialFolder();
    // A folder others may write to could hold their links or files in place of ours.
    bool usable = !game.Digest.empty() && !partials.empty() && fs::CreatePrivateFolders(partials);
    if (usable && !PartialFolderIsPrivate(partials)) {
        Logger().Error(text::Format(
            "The folder %s is not private to this user (others may write to it, or it is not "
            "the user's); the download goes straight to the staging folder.",
            EscapeForLog(partials).c_str()));
        usable = false;
    }
    if (usable) {
        const std::string path = partials + "/" + PartialFileName(game);
        partialLock = fs::TryLockFile(path, 0600);
        if (partialLock.valid()) {
            partial = path;
            options.continueFile = true;
        }
    }
    const RegisteredMessages& m = Messages();
    try {
        client.Download(game.URL, partial.empty() ? installer : partial, window, m.DownloadUpdate,
                        options);
    } catch (...) {
        // The lock made the partial file: one that never got a byte is not kept.
        std::uint64_t length = 0;
        if (partialLock.valid() && fs::LengthBySeeking(partialLock.get(), length)) {
            if (length == 0)
                fs::DeleteRegularFile(partial);
            else
                control.KeepPartial({partial, length});
        }
        throw;
    }
    if (!partial.empty() && !fs::MoveFile(partial, installer)) {
        Logger().Error(text::Format("Couldn't move %s to %s: %s", EscapeForLog(partial).c_str(),
                                    EscapeForLog(installer).c_str(),
                                    SystemErrorText(GetLastError()).c_str()));
        throw CDownloadError(text::Format("Failed to download the file: %s", game.URL.c_str()));
    }
}

}  // namespace

bool CProcessManager::InstallGame(const GameRecord& record, bool bAsync) {
    if (bAsync && RefuseWhileBusy()) return false;
    const bool besideWorker = WorkerRunning();
    AcceptGame(record, bAsync);
    workRoutine = WorkRoutine::Install;
    Job job;
    job.game = record;
    job.httpClient = ClientFor(besideWorker);
    job.download = std::make_shared<DownloadControl>();
    job.rateCap = rateCap;
    if (bAsync) runningDownload = job.download;
    // The installer runs with an empty command line in its own folder, never with what the
    // last launch used.
    return Dispatch(std::move(job), bAsync);
}

bool CProcessManager::CancelOperation() {
    // The worker's own record: a synchronous request since then changed nothing of it.
    return WorkerRunning() && runningDownload && runningDownload->Cancel();
}

std::optional<DownloadControl::Kept> CProcessManager::KeptPartial() const {
    return runningDownload ? runningDownload->KeptPartial() : std::nullopt;
}

bool CProcessManager::InstallWorker(Job& job) {
    const RegisteredMessages& m = Messages();
    const std::string parent = StagingParent();
    RemoveStaleStagingFolders(parent);
    RemoveStalePartials(job.game);
    std::string folder;
    if (!CreateInstallFolder(parent, folder)) {
        Logger().Error("Couldn't create a temporary directory.");
        PostEnd(job, m.Error, ERROR_DOWNLOAD);
        return false;
    }

    DownloadControl& control = *job.download;
    std::string installer;
    if (job.game.UseTambleStream) {
        installer = job.game.streamFilePath;
        if (installer.empty() || !fs::Exists(installer)) {
            Logger().Error(text::Format("Cannot find file: %s. Game ID: %s",
                                        EscapeForLog(installer).c_str(),
                                        EscapeForLog(job.game.ID).c_str()));
            fs::RemoveFolder(folder);
            PostEnd(job, m.Error, ERROR_NOINSTALLER);
            return false;
        }
        // Nothing to download: a cancel counts only until the file is taken.
        if (!control.BeginDownload() || !control.EndDownload()) {
            NoteEndedEarly(job.game.ID, false);
            fs::RemoveFolder(folder);
            PostEnd(job, m.Error, ERROR_DOWNLOAD);
            return false;
        }
    } else {
        installer = folder + "/setup.exe";
        bool cancelled = !control.BeginDownload();
        try {
            if (!cancelled)
                DownloadInstaller(job.game, *job.httpClient, job.notifyWindowHandle, installer,
                                  control, job.rateCap);
        } catch (const CWinInetException&) {
            // Nothing was fetched: the page still hears that the download failed.
            cancelled = control.Cancelled();
            fs::RemoveFolder(folder);
            if (!cancelled) {
                PostEnd(job, m.Error, ERROR_DOWNLOAD);
                return false;
            }
        } catch (...) {
            if (!control.Cancelled()) {
                // A partial file in the staging folder stays there for inspection; one in the
                // cache stays for the next install, and the empty folder goes.
                fs::RemoveFolder(folder);
                PostEnd(job, m.Error, ERROR_DOWNLOAD);
                throw;
            }
            cancelled = true;
        }
        if (cancelled || !control.EndDownload()) {
            // The partial download stays in the cache for the next install.
            NoteEndedEarly(job.game.ID, job.Stopping());
            fs::RemoveFolderAndFiles(folder);
            PostEnd(job, m.Error, ERROR_DOWNLOAD);
            return false;
        }
        Post(job, m.DownloadComplete, 0, 0);
    }

    // Ours is sealed before its check, and what is checked is what runs; the streaming
    // component's file is its own, given the execute permission once checked.
    const bool ours = !job.game.UseTambleStream;
    UniqueFd file = ours ? fs::OpenSealed(installer) : fs::OpenForReading(installer);
    if (!file.valid() || !VerifyOpenFileDigest(file.get(), job.game.Digest)) {
        file.reset();
        Logger().Error(text::Format("The installer of %s does not match the catalog's digest %s.",
                                    EscapeForLog(job.game.ID).c_str(),
                                    EscapeForLog(job.game.Digest).c_str()));
        PostEnd(job, m.Error, ERROR_SECURITYCHECK);
        // Goes only when empty: a downloaded installer stays inside it for inspection.
        fs::RemoveFolder(folder);
        return false;
    }
    if (!ours) fs::MakeExecutableForOwner(installer);

    // One installer of the game at a time for this user. One that ran while this install
    // waited may have installed the game already: it is not installed twice.
    GameLock lock;
    if (!job.Stopping()) lock = LockGame(job.game.ID, job.worker ? &job.worker->stopping : nullptr);
    bool ran = false;
    if (job.Stopping() || lock.stopped) {
        Logger().Info(text::Format(kPageGoneLine, EscapeForLog(job.game.ID).c_str()));
    } else if (lock.waited && CGameRegistry().IsInstalled(job.game)) {
        Logger().Info(text::Format("%s was installed meanwhile; its installer is not run again.",
                                   EscapeForLog(job.game.ID).c_str()));
        PostEnd(job, m.InstallEnd);
        ran = true;
    } else {
        Logger().Debug("Launching installer.");
        if (!ours) {
            // The streaming component's file is run by the rule of every catalog command.
            ran = RunAndWait(job, installer, m.InstallStart, m.InstallEnd, lock.fd.get());
        } else if (fs::StillSealed(installer, file.get())) {
            ran = StartAndWait(job, installer, m.InstallStart, m.InstallEnd, lock.fd.get());
        } else {
            Logger().Error(text::Format("The installer %s changed after its check.",
                                        EscapeForLog(installer).c_str()));
            PostEnd(job, m.Error, ERROR_LAUNCH);
        }
    }
    file.reset();
    fs::DeleteFile(installer);
    fs::RemoveFolder(folder);
    return ran;
}

}  // namespace tgm
