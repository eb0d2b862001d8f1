#pragma once
// Pieces shared by the `tgm` commands that drive the control: the common options (--page,
// --productid and their environment defaults), and a session that hosts one control for a
// person, turning events and results into plain words.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/args/args.h"
#include "host/args/messages.h"
#include "hosting/control_host.h"
#include "hosting/operation.h"

namespace tgm::host {

// The page address a host uses when none is given: a page of the site the control was built for.
std::string DefaultPage();

// Page and product from --page/--productid, else TGM_PAGE/TGM_PRODUCTID, else the default page
// and no product.
hosting::HostOptions CommonHostOptions(const cli::ParsedArgs& args);

// What a command reads of the site.
enum class CatalogUse {
    None,  // no catalog: no product is chosen for it
    Site,  // the product's catalog; without a product named, the product list's only product
    // As Site, and when the site can't be read, the catalog this user's last load saved (said
    // in one line on standard error)
    SavedWhenOffline,
};

// Hosts one control for a command and reports in words what went wrong.
class Session {
  public:
    explicit Session(const char* command) : command_(command) {}

    // Creates the control; on failure prints why and returns false.
    bool Open(const hosting::HostOptions& options, CatalogUse use = CatalogUse::Site);

    // Caps this run's downloads (the control's host interface); false when it can't.
    bool SetDownloadRateCap(std::uint32_t bytesPerSecond);

    // Calls a member; prints the failure and returns nullopt when the call could not be made,
    // the page was refused, or the control is not ready. Other results are handed back.
    std::optional<hosting::CallResult> Call(const std::string& member,
                                            const std::vector<hosting::wire::Value>& params);

    // True when the catalog is loaded; prints why not otherwise.
    bool CheckReady();
    // True when the game is in the catalog; prints the available games otherwise.
    bool CheckGameKnown(const std::string& game);

    // The text of an OnError code ("Initialization failed."), or "error N" when unknown.
    std::string ErrorText(std::int32_t code);

    // Events seen since the last TakeEvents.
    std::vector<hosting::ControlEvent> TakeEvents();

    struct Outcome {
        bool ended = false;                 // the operation's end event arrived
        std::optional<std::int32_t> error;  // an OnError that ended it
        bool silent = false;                // it stopped without any event (see the shell's rule)
        std::string cause;                  // of the error: the control's own words for why
    };
    // Pumps until the operation started by the last accepted asynchronous call has ended.
    // onEvent sees each event as it fires.
    Outcome WaitForOperation(const std::function<void(const hosting::ControlEvent&)>& onEvent,
                             std::chrono::seconds quietLimit);

    // Runs after each step of WaitForOperation (about once a second, and after each event).
    void SetStepHook(std::function<void()> hook) { stepHook_ = std::move(hook); }

    // Prints "tgm NAME: message" and returns 1.
    int Fail(const std::string& message) const;
    hosting::ControlHost* host() { return host_.get(); }

  private:
    // Why the control is not ready: the cause its OnError 3 carried, with what a person does
    // about the failures the control names by code (no product, no product list address).
    std::string NotReadyCause(const hosting::ControlEvent& notReady);

    const char* command_;
    std::string page_;
    std::unique_ptr<hosting::ControlHost> host_;
    std::vector<hosting::ControlEvent> events_;
    hosting::OperationTracker tracker_;
    std::chrono::steady_clock::time_point lastActivity_;
    std::function<void(const hosting::ControlEvent&)> watcher_;
    std::function<void()> stepHook_;
};

// Status names of GetGameStatus: 0 "not installed", 1 "downloaded", 2 "installed",
// 3 "stream registered".
std::string StatusName(std::int32_t status);

// Splits a game list "a;b;c" into its IDs (an empty list gives none).
std::vector<std::string> SplitGameList(const std::string& list);

// How long a host waits for an operation that has gone quiet: no event, no child process.
inline constexpr std::chrono::seconds kDefaultQuietLimit{75};

// One step of waiting for the tracker's pending operation: waits up to a second for the
// control's notifications and delivers them (events update tracker and lastActivity through
// the host's handler). False once the operation has gone quiet: nothing for quietLimit and no
// child process running.
bool WaitForOperationStep(hosting::ControlHost& host, const hosting::OperationTracker& tracker,
                          std::chrono::steady_clock::time_point& lastActivity,
                          std::chrono::seconds quietLimit);

}  // namespace tgm::host
