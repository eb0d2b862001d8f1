/*
 * Runs one command's session with the control host. Open checks both registry stores, then creates
 * the host with an event callback. The callback records each event, feeds the operation tracker,
 * refreshes the activity time and passes the event to a watcher while a wait runs. Every member
 * call goes through Call, which turns a call that was not made, E_NOTIMPL, and S_FALSE with
 * OnError 3 into a printed failure and nullopt. WaitForOperation pumps the host until nothing is
 * pending or the host stays quiet too long with no child running.
 */
#include "host/cli.h"

#include <cstdio>
#include <cstdlib>

#include "host/io.h"
#include "host/store_error.h"
#include "logging/log_escape.h"
#include "platform/base/text.h"
#include "platform/com/hresult.h"
#include "resources/public_identity.h"

#ifndef TGM_SITE_DOMAIN
// The fallback domain used when the build does not define one.
#define TGM_SITE_DOMAIN "localhost"
#endif

namespace tgm::host {

std::string DefaultPage() { return std::string("http://play.") + TGM_SITE_DOMAIN + "/"; }

// Precedence runs default, then environment, then flag; an empty environment variable is ignored.
hosting::HostOptions CommonHostOptions(const cli::ParsedArgs& args) {
    hosting::HostOptions options;
    options.page = DefaultPage();
    if (const char* env = std::getenv("TGM_PAGE"); env && *env) options.page = env;
    if (auto page = args.Value("--page")) options.page = *page;
    if (const char* env = std::getenv("TGM_PRODUCTID"); env && *env) options.productId = env;
    if (auto product = args.Value("--productid")) options.productId = *product;
    return options;
}

namespace {

// Why no product was chosen, with what the product list offered.
std::string NoProductCause(const hosting::ProductChoice& products) {
    // The message ends in one of four ways: the list was not asked, could not be read, names
    // nothing, or names the products it offers.
    std::string why = "no product was named: give --productid (or TGM_PRODUCTID)";
    if (!products.asked) return why + ".";
    if (!products.cause.empty())
        return why + "; the product list could not be read to choose one: " + products.cause;
    if (products.names.empty()) return why + "; the product list names no products.";
    std::string names;
    for (const auto& n : products.names) names += (names.empty() ? "" : ", ") + EscapeForLog(n);
    return why + "; the product list names " + names + ".";
}

}  // namespace

int Session::Fail(const std::string& message) const { return cli::Fail(command_, message); }

bool Session::Open(const hosting::HostOptions& given, CatalogUse use) {
    // A store that can't be read would pass for a control that is not registered or a setting
    // that is not set: say what is wrong with it instead.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (auto problem = StoreProblem(root)) {
            Fail(*problem);
            return false;
        }
    }
    hosting::HostOptions options = given;
    // Any use other than None lets the product come from the list; only SavedWhenOffline permits
    // the saved catalog.
    options.productFromList = use != CatalogUse::None;
    options.savedCatalog = use == CatalogUse::SavedWhenOffline;
    std::string error;
    // page_ is kept for the E_NOTIMPL message in Call.
    page_ = options.page;
    host_ = hosting::ControlHost::Create(
        options,
        [this](const hosting::ControlEvent& e) {
            events_.push_back(e);
            tracker_.OnEvent(e.name, e.args);
            lastActivity_ = std::chrono::steady_clock::now();
            if (watcher_) watcher_(e);
        },
        &error);
    if (!host_) {
        Fail(error);
        return false;
    }
    // A saved catalog is only a notice on standard error; Open still succeeds.
    if (auto saved = host_->SavedCatalog()) {
        std::fprintf(stderr, "The site is unreachable (%s); using the catalog of %s.\n",
                     EscapeForLog(saved->siteFailure).c_str(), saved->savedAt.c_str());
        std::fflush(stderr);
    }
    return true;
}

std::string Session::ErrorText(std::int32_t code) {
    // Falls back to "error N" when the call is not made, fails, or gives no non-empty string. For
    // example, code 3 gives "error 3".
    hosting::CallResult r = host_->Call("GetErrorMessage", {code});
    if (r.made && r.hr == 0)
        if (const auto* s = std::get_if<std::string>(&r.out); s && !s->empty())
            return *s + " (error " + std::to_string(code) + ")";
    return "error " + std::to_string(code);
}

std::optional<hosting::CallResult> Session::Call(const std::string& member,
                                                 const std::vector<hosting::wire::Value>& params) {
    // Records where this call's events start, so the S_FALSE check below searches only the events
    // this call fired.
    const std::size_t seen = events_.size();
    hosting::CallResult r = host_->Call(member, params);
    if (!r.made) {
        Fail(r.error);
        return std::nullopt;
    }
    // The tracker hears of every call that was made, even one that is reported as a failure below.
    tracker_.OnCall(member, params, r.hr, r.out);
    if (tracker_.Pending()) lastActivity_ = std::chrono::steady_clock::now();
    if (r.hr == E_NOTIMPL) {
        Fail("the control refused the page " + page_ +
             " or the request: only http and https pages below ." TGM_SITE_DOMAIN
             " may drive it (E_NOTIMPL; see --page)");
        return std::nullopt;
    }
    // An S_FALSE with no new OnError 3 is returned as an ordinary result.
    if (r.hr == S_FALSE) {
        // A gated member that answers S_FALSE has fired OnError 3: the catalog is not loaded.
        for (std::size_t i = seen; i < events_.size(); ++i) {
            const auto& e = events_[i];
            if (e.name == "OnError" && !e.args.empty() &&
                e.args[0] == hosting::wire::Value(std::int32_t{3})) {
                Fail("the control is not ready: " + NotReadyCause(e));
                return std::nullopt;
            }
        }
    }
    return r;
}

std::string Session::NotReadyCause(const hosting::ControlEvent& notReady) {
    const std::optional<LoadFailure> reason = host_->GetLoadFailure();
    // With no product, the cause comes from the product list. With no detail, the control's
    // message for error 3 is used. Otherwise the detail is used, plus the registry command when
    // the product list URL is missing.
    if (reason == LOAD_NO_PRODUCT) return NoProductCause(host_->Products());
    if (!notReady.detail || notReady.detail->empty()) return ErrorText(3);
    // The control's own words, and where a person sets what it lacks.
    if (reason == LOAD_NO_PRODUCT_LIST_URL)
        return *notReady.detail + " Set it with: tgm reg add 'HKLM\\" + kSettingsKeyPath +
               "' /v ProductListURL /d URL /f";
    return *notReady.detail;
}

bool Session::SetDownloadRateCap(std::uint32_t bytesPerSecond) {
    if (host_->SetDownloadRateCap(bytesPerSecond)) return true;
    Fail("the control takes no rate cap from its host");
    return false;
}

bool Session::CheckReady() {
    // GetAvailableGames answers without the readiness gate; a gated member tells.
    return Call("GetGameStatus", {std::string()}).has_value();
}

bool Session::CheckGameKnown(const std::string& game) {
    auto r = Call("GetAvailableGames", {});
    if (!r) return false;
    const std::string* list = std::get_if<std::string>(&r->out);
    // A result that is not a string is treated as an empty list.
    auto games = SplitGameList(list ? *list : "");
    // An empty list may mean the catalog is not loaded. If the probe finds the control ready, the
    // empty catalog is reported below.
    if (games.empty() && !CheckReady()) return false;
    for (const auto& g : games)
        if (g == game) return true;
    std::string available;
    for (const auto& g : games) available += (available.empty() ? "" : ", ") + g;
    Fail("no game \"" + game + "\" in the catalog" +
         (available.empty() ? std::string(" (the catalog is empty)")
                            : " (available: " + available + ")"));
    return false;
}

std::vector<hosting::ControlEvent> Session::TakeEvents() {
    // Pumping first brings in queued events before they are taken.
    host_->Pump();
    return std::exchange(events_, {});
}

Session::Outcome Session::WaitForOperation(
    const std::function<void(const hosting::ControlEvent&)>& onEvent,
    std::chrono::seconds quietLimit) {
    Outcome outcome;
    // Events that fired before the wait began (synchronous ones, errors of the call itself).
    std::vector<hosting::ControlEvent> earlier = std::exchange(events_, {});
    auto look = [&](const hosting::ControlEvent& e) {
        if (onEvent) onEvent(e);
        if (e.name == "OnError" && !e.args.empty()) {
            // Codes 5 and 3 are not recorded; a later error replaces an earlier one.
            if (const auto* code = std::get_if<std::int32_t>(&e.args[0]);
                code && *code != 5 && *code != 3) {
                outcome.error = *code;
                outcome.cause = e.detail.value_or(std::string());
            }
        } else if (e.name == "OnInstallEnd" || e.name == "OnUninstallEnd" ||
                   e.name == "OnGameEnd") {
            outcome.ended = true;
        }
    };
    for (const auto& e : earlier) look(e);
    // While the watcher is set, events that arrive during pumps reach look. Afterwards events_ is
    // cleared because each event was already seen.
    watcher_ = look;
    while (tracker_.Pending()) {
        if (!WaitForOperationStep(*host_, tracker_, lastActivity_, quietLimit)) {
            outcome.silent = true;
            break;
        }
        if (stepHook_) stepHook_();
    }
    // A last pump delivers events that come after the tracker clears, still through the watcher.
    host_->Pump();
    watcher_ = nullptr;
    events_.clear();
    return outcome;
}

bool WaitForOperationStep(hosting::ControlHost& host, const hosting::OperationTracker& tracker,
                          std::chrono::steady_clock::time_point& lastActivity,
                          std::chrono::seconds quietLimit) {
    // Waits at most one second for the host's queue, then pumps even if the wait timed out.
    io::WaitReadable({host.QueueFd()}, std::chrono::milliseconds(1000));
    host.Pump();
    // For example, with a quiet limit of 60 s, last activity 61 s ago and no running child, the
    // step returns false.
    if (!tracker.Pending() || std::chrono::steady_clock::now() - lastActivity <= quietLimit)
        return true;
    // A game or an installer may run quietly for as long as it likes.
    if (io::HasRunningChildren()) {
        // A running child resets the quiet clock, so the wait can go on without end.
        lastActivity = std::chrono::steady_clock::now();
        return true;
    }
    return false;
}

std::string StatusName(std::int32_t status) {
    switch (status) {
        case GAME_NOTINSTALLED:
            return "not installed";
        case GAME_DOWNLOADED:
            return "downloaded";
        case GAME_INSTALLED:
            return "installed";
        case GAME_STREAMREGISTERED:
            return "stream registered";
        // An unknown status is shown by its number, for example "status 7".
        default:
            return "status " + std::to_string(status);
    }
}

// "a;b" gives {"a","b"}, and "a;" gives {"a",""}. When no ';' is left, substr with npos - start
// takes the rest of the string.
std::vector<std::string> SplitGameList(const std::string& list) {
    std::vector<std::string> ids;
    if (list.empty()) return ids;
    std::size_t start = 0;
    while (true) {
        auto semi = list.find(';', start);
        ids.push_back(list.substr(start, semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return ids;
}

}  // namespace tgm::host
