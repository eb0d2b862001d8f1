// The `tgm` commands for people: games, status, install, launch, uninstall, tokens, data, log.
// Each hosts one control the way a page of the site would and says in words what happened.

#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/cli.h"
#include "host/io.h"
#include "host/progress.h"
#include "platform/com/hresult.h"
#include "resources/public_identity.h"

namespace tgm::host {
namespace {

const std::set<std::string> kCommonValued = {"--page", "--productid"};

constexpr const char* kCommonOptions =
    "  --page URL        the page the control is sited at (default: TGM_PAGE, else the site's\n"
    "                    play page)\n"
    "  --productid ID    the product whose catalog lists the games (default: TGM_PRODUCTID)\n";

struct Spec {
    const char* name;
    const char* usage;
    const char* about;
};

int Help(const Spec& spec) {
    std::printf("usage: %s\n\n%s\n\noptions:\n%s", spec.usage, spec.about, kCommonOptions);
    return 0;
}

// Parses the command's arguments; returns -1 to go on, else the exit code to return.
int Parse(const Spec& spec, const Args& args, const std::set<std::string>& switches,
          std::size_t minWords, std::size_t maxWords, ParsedArgs* parsed,
          const std::set<std::string>& extraValued = {}) {
    std::string error;
    std::set<std::string> valued = kCommonValued;
    valued.insert(extraValued.begin(), extraValued.end());
    if (!ParseArgs(args, valued, switches, parsed, &error)) return UsageError(spec.name, error, spec.usage);
    if (parsed->help) return Help(spec);
    if (parsed->positional.size() < minWords)
        return UsageError(spec.name, "missing argument", spec.usage);
    if (parsed->positional.size() > maxWords)
        return UsageError(spec.name, "unexpected argument " + parsed->positional[maxWords], spec.usage);
    return -1;
}

std::string Str(const wire::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

std::int32_t Int(const wire::Value& v, std::int32_t fallback = -1) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    return fallback;
}

bool Bool(const wire::Value& v) {
    const auto* b = std::get_if<bool>(&v);
    return b && *b;
}

// Shows download progress on a terminal as a bar, elsewhere as a line per tenth.
class ProgressView {
public:
    // The rate counts from the request, so the first chunk already shows one.
    explicit ProgressView(std::string game)
        : game_(std::move(game)), tty_(io::IsTerminal(1)), start_(std::chrono::steady_clock::now()) {}

    void Update(std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        ProgressState s{done, total, std::chrono::duration<double>(now - start_).count()};
        if (tty_) {
            if (now - lastDraw_ < std::chrono::milliseconds(100) && done != total) return;
            lastDraw_ = now;
            int columns = io::TerminalColumns(1);
            std::printf("\r%s\033[K", ProgressBar(s, columns > 0 ? columns : 80).c_str());
            std::fflush(stdout);
            drawn_ = true;
        } else {
            int tenth = ProgressPercent(s) / 10;
            if (tenth <= lastTenth_) return;
            lastTenth_ = tenth;
            std::printf("%s\n", ProgressLine(game_, s).c_str());
            std::fflush(stdout);
        }
    }
    // Ends the bar's line before other text is written.
    void Break() {
        if (drawn_) std::printf("\n");
        drawn_ = false;
    }

private:
    std::string game_;
    bool tty_;
    bool drawn_ = false;
    int lastTenth_ = -1;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// Runs an asynchronous operation to its end, narrating its events. Returns the exit code.
int RunOperation(Session& session, const std::string& game, const char* member,
                 const std::vector<wire::Value>& params, const char* refusedWhy) {
    auto r = session.Call(member, params);
    if (!r) return 1;
    if (!Bool(r->out)) {
        // A busy control says so through OnError 5; anything else is the request itself.
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty())
                return session.Fail(game + ": " + session.ErrorText(Int(e.args[0])));
        return session.Fail(game + ": " + refusedWhy);
    }
    ProgressView progress(game);
    auto outcome = session.WaitForOperation(
        [&](const ControlEvent& e) {
            if (e.name == "OnDownloadUpdate" && e.args.size() == 3) {
                progress.Update(static_cast<std::uint32_t>(Int(e.args[1], 0)),
                                static_cast<std::uint32_t>(Int(e.args[2], 0)));
                return;
            }
            progress.Break();
            if (e.name == "OnDownloadComplete") std::printf("%s: download complete\n", game.c_str());
            else if (e.name == "OnInstallStart") std::printf("%s: installer running\n", game.c_str());
            else if (e.name == "OnInstallEnd") std::printf("%s: installer finished\n", game.c_str());
            else if (e.name == "OnGameStart") std::printf("%s: game started\n", game.c_str());
            else if (e.name == "OnGameEnd") std::printf("%s: game ended\n", game.c_str());
            else if (e.name == "OnUninstallStart") std::printf("%s: uninstaller running\n", game.c_str());
            else if (e.name == "OnUninstallEnd") std::printf("%s: uninstaller finished\n", game.c_str());
            std::fflush(stdout);
        },
        kDefaultQuietLimit);
    progress.Break();
    if (outcome.error) return session.Fail(game + ": " + session.ErrorText(*outcome.error));
    if (outcome.silent)
        return session.Fail(game + ": the operation stopped without a result; the control's log "
                                   "tells why (see `tgm info`)");
    return 0;
}

std::int32_t GameStatus(Session& session, const std::string& game) {
    auto r = session.Call("GetGameStatus", {game});
    return r ? Int(r->out) : -1;
}

// Prints the token switch, the token count and the score of an installed game.
bool PrintTokens(Session& session, const std::string& game) {
    auto enabled = session.Call("IsTokenEnabled", {game});
    auto tokens = session.Call("GetTokenValue", {game});
    auto score = session.Call("GetTokenScoreValue", {game});
    if (!enabled || !tokens || !score) return false;
    if (enabled->hr != 0 || tokens->hr != 0 || score->hr != 0) {
        std::int32_t code = 6;
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty()) code = Int(e.args[0]);
        session.Fail(game + ": " + session.ErrorText(code));
        return false;
    }
    auto shown = [](const wire::Value& v) {
        std::string s = Str(v);
        return s.empty() ? std::string("(none)") : s;
    };
    std::printf("tokens:  %s\ncount:   %s\nscore:   %s\n", Bool(enabled->out) ? "enabled" : "disabled",
                shown(tokens->out).c_str(), shown(score->out).c_str());
    return true;
}

}  // namespace

int RunGames(const Args& args) {
    static const Spec spec{"games", "tgm games [--page URL] [--productid ID]",
                           "Lists the games of the product's catalog with their status: not\n"
                           "installed, downloaded (the streaming component holds its installer),\n"
                           "installed, or stream registered."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 0, 0, &parsed); rc >= 0) return rc;
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed))) return 1;
    auto list = session.Call("GetAvailableGames", {});
    if (!list) return 1;
    auto games = SplitGameList(Str(list->out));
    if (games.empty() && !session.CheckReady()) return 1;
    if (games.empty()) {
        std::printf("The catalog lists no games.\n");
        return 0;
    }
    std::size_t width = 4;
    for (const auto& g : games) width = std::max(width, g.size());
    std::printf("%-*s  %s\n", static_cast<int>(width), "GAME", "STATUS");
    for (const auto& g : games) {
        std::int32_t status = GameStatus(session, g);
        if (status < 0) return 1;
        std::printf("%-*s  %s\n", static_cast<int>(width), g.c_str(), StatusName(status).c_str());
    }
    return 0;
}

int RunStatus(const Args& args) {
    static const Spec spec{"status", "tgm status GAME [--page URL] [--productid ID]",
                           "Shows a game's status; for an installed game also its token switch,\n"
                           "token count and score."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 1, 1, &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    std::int32_t status = GameStatus(session, game);
    if (status < 0) return 1;
    std::printf("%s: %s\n", game.c_str(), StatusName(status).c_str());
    if (status == GAME_INSTALLED && !PrintTokens(session, game)) return 1;
    return 0;
}

int RunInstall(const Args& args) {
    static const Spec spec{
        "install", "tgm install GAME [--page URL] [--productid ID]",
        "Downloads the game's installer, checks its SHA-1 digest against the catalog, runs it\n"
        "and waits for it. On a terminal a progress bar shows bytes, percent, rate and time\n"
        "left; otherwise a line per tenth of the download. A game that comes through the\n"
        "streaming component is installed from the file the component holds. Exits 0 when the\n"
        "game is installed afterwards."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 1, 1, &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    int rc = RunOperation(session, game, "InstallGame", {game, true},
                          "the install did not start: the game comes through the streaming "
                          "component, which is missing or has not downloaded its installer yet");
    if (rc != 0) return rc;
    if (GameStatus(session, game) != 2)
        return session.Fail(game + ": the installer ran but the game is not recorded as installed");
    std::printf("%s: installed\n", game.c_str());
    return 0;
}

int RunLaunch(const Args& args) {
    static const Spec spec{
        "launch", "tgm launch GAME [PARAMS...] [--page URL] [--productid ID]",
        "Starts an installed game with the given parameters (joined by blanks; put \"--\"\n"
        "before parameters that begin with \"-\") and waits until it ends."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 1, static_cast<std::size_t>(-1), &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    std::string params;
    for (std::size_t i = 1; i < parsed.positional.size(); ++i)
        params += (i > 1 ? " " : "") + parsed.positional[i];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    auto r = session.Call("LaunchGameParams", {game, params, true});
    if (!r) return 1;
    if (r->hr == S_FALSE) {
        auto events = session.TakeEvents();
        std::int32_t code = events.empty() || events.back().args.empty() ? 7 : Int(events.back().args[0]);
        return session.Fail(game + ": " + session.ErrorText(code));
    }
    if (!Bool(r->out)) {
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty())
                return session.Fail(game + ": " + session.ErrorText(Int(e.args[0])));
        return session.Fail(game + ": not started: the game is not installed or its executable "
                                   "is missing");
    }
    Session::Outcome outcome = session.WaitForOperation(
        [&](const ControlEvent& e) {
            if (e.name == "OnGameStart") std::printf("%s: game started\n", game.c_str());
            else if (e.name == "OnGameEnd") std::printf("%s: game ended\n", game.c_str());
            std::fflush(stdout);
        },
        kDefaultQuietLimit);
    if (outcome.error) return session.Fail(game + ": " + session.ErrorText(*outcome.error));
    if (outcome.silent) return session.Fail(game + ": the game did not run; see the control's log");
    return 0;
}

int RunUninstall(const Args& args) {
    static const Spec spec{"uninstall", "tgm uninstall GAME [--page URL] [--productid ID]",
                           "Runs the uninstall command the game's installer recorded and waits for\n"
                           "it. Exits 0 when the game is no longer installed afterwards."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 1, 1, &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    int rc = RunOperation(session, game, "UninstallGame", {game, true},
                          "not started: the game has no uninstall command recorded, or it is "
                          "missing");
    if (rc != 0) return rc;
    if (GameStatus(session, game) == 2)
        return session.Fail(game + ": the uninstaller ran but the game is still installed");
    std::printf("%s: uninstalled\n", game.c_str());
    return 0;
}

int RunTokens(const Args& args) {
    static const Spec spec{
        "tokens", "tgm tokens GAME [--enable | --disable | --reset] [--page URL] [--productid ID]",
        "Shows an installed game's token switch, token count and score; --enable and --disable\n"
        "switch tokens on and off, --reset sets count and score to 0 first."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {"--enable", "--disable", "--reset"}, 1, 1, &parsed); rc >= 0)
        return rc;
    if (parsed.switches.size() > 1)
        return UsageError(spec.name, "give at most one of --enable, --disable, --reset", spec.usage);
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    std::optional<CallResult> r;
    if (parsed.Has("--enable")) r = session.Call("SetTokenEnabled", {game, true});
    else if (parsed.Has("--disable")) r = session.Call("SetTokenEnabled", {game, false});
    else if (parsed.Has("--reset")) r = session.Call("ResetTokenValues", {game});
    if (!parsed.switches.empty()) {
        if (!r) return 1;
        if (r->hr != 0) {
            std::int32_t code = 6;
            for (const auto& e : session.TakeEvents())
                if (e.name == "OnError" && !e.args.empty()) code = Int(e.args[0]);
            return session.Fail(game + ": " + session.ErrorText(code));
        }
    }
    std::printf("%s\n", game.c_str());
    return PrintTokens(session, game) ? 0 : 1;
}

int RunData(const Args& args) {
    static const Spec spec{
        "data", "tgm data get KEY [--user] | tgm data set KEY TEXT [--user]",
        "Reads or stores a small named text that pages keep in the control's Config key:\n"
        "for the whole machine, or with --user for the current user only. `get` exits 1 when\n"
        "nothing (or an empty text) is stored under KEY."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {"--user"}, 2, 3, &parsed); rc >= 0) return rc;
    const std::string& verb = parsed.positional[0];
    const std::string& key = parsed.positional[1];
    const bool user = parsed.Has("--user");
    if (verb != "get" && verb != "set")
        return UsageError(spec.name, "the first word is get or set, not " + verb, spec.usage);
    if (verb == "get" && parsed.positional.size() != 2)
        return UsageError(spec.name, "get takes only KEY", spec.usage);
    if (verb == "set" && parsed.positional.size() != 3)
        return UsageError(spec.name, "set takes KEY and TEXT", spec.usage);
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed))) return 1;
    const char* where = user ? "for this user" : "for the machine";
    if (verb == "get") {
        auto r = session.Call(user ? "GetUserData" : "GetData", {key});
        if (!r) return 1;
        if (r->hr != 0 || !std::holds_alternative<std::string>(r->out))
            return session.Fail("no value stored under \"" + key + "\" " + where);
        std::printf("%s\n", Str(r->out).c_str());
        return 0;
    }
    auto r = session.Call(user ? "SetUserData" : "SetData", {key, parsed.positional[2]});
    if (!r) return 1;
    if (r->hr != 0 || !Bool(r->out))
        return session.Fail("could not store \"" + key + "\" " + where +
                            " (no right to write the registry there?)");
    std::printf("stored \"%s\" %s\n", key.c_str(), where);
    return 0;
}

int RunLog(const Args& args) {
    static const Spec spec{"log", "tgm log debug|info|warn|error TEXT [--page URL] [--productid ID]",
                           "Writes TEXT into the control's daily log at the given level (written\n"
                           "only when the registry value LogLevel enables that level)."};
    ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 2, 2, &parsed); rc >= 0) return rc;
    const std::string& level = parsed.positional[0];
    const char* member = level == "debug"  ? "LogDebug"
                         : level == "info" ? "LogInfo"
                         : level == "warn" ? "LogWarn"
                         : level == "error" ? "LogError"
                                            : nullptr;
    if (!member)
        return UsageError(spec.name, "the level is debug, info, warn or error, not " + level,
                          spec.usage);
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed))) return 1;
    auto r = session.Call(member, {parsed.positional[1]});
    return r && r->hr == 0 ? 0 : 1;
}

}  // namespace tgm::host
