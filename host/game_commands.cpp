// The `tgm` commands for people: games, status, install, launch, uninstall, tokens, data, log.
// Each hosts one control the way a page of the site would and says in words what happened.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/cli.h"
#include "host/commands.h"
#include "host/io.h"
#include "host/play_text.h"
#include "host/progress.h"
#include "platform/com/hresult.h"
#include "resources/public_identity.h"

namespace tgm::host {
namespace {

// Value-taking options that every command accepts. Parse adds a command's own ones, such as
// --limit-rate.
const std::set<std::string> kCommonValued = {"--page", "--productid"};

constexpr const char* kCommonOptions =
    "  --page URL        the page the control is sited at (default: TGM_PAGE, else\n"
    "                    the site's play page)\n"
    "  --productid ID    the product whose catalog lists the games (default:\n"
    "                    TGM_PRODUCTID, else the product list's only product)\n";

// name is used in "tgm NAME" messages, usage is the one-line synopsis, and about is the help body.
struct Spec {
    const char* name;
    const char* usage;
    const char* about;
};

// Returns 0 so that Parse's "-1 to go on" result becomes a finished exit code.
int Help(const Spec& spec) {
    std::printf("usage: %s\n\n%s\n\noptions:\n%s", spec.usage, spec.about, kCommonOptions);
    return 0;
}

// Parses the command's arguments; returns -1 to go on, else the exit code to return.
int Parse(const Spec& spec, const Args& args, const std::set<std::string>& switches,
          std::size_t minWords, std::size_t maxWords, cli::ParsedArgs* parsed,
          const std::set<std::string>& extraValued = {}) {
    // A copy, so that adding one command's options leaves kCommonValued unchanged for the others.
    std::string error;
    std::set<std::string> valued = kCommonValued;
    valued.insert(extraValued.begin(), extraValued.end());
    if (!cli::ParseArgs(args, valued, switches, parsed, &error))
        return cli::UsageError(spec.name, error, spec.usage);
    // --help wins over the word-count checks, so "tgm status --help" prints help even with no
    // GAME.
    if (parsed->help) return Help(spec);
    if (parsed->positional.size() < minWords)
        return cli::UsageError(spec.name, "missing argument", spec.usage);
    // The first extra word is named: "tgm status a b" says "unexpected argument b". RunLaunch
    // passes the largest size_t, so it has no upper bound.
    if (parsed->positional.size() > maxWords)
        return cli::UsageError(spec.name, "unexpected argument " + parsed->positional[maxWords],
                               spec.usage);
    return -1;
}

// A non-string, such as null or a number, gives an empty string.
std::string Str(const hosting::wire::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// The default -1 lets GameStatus report an unreadable status. A bool is not converted, so true
// gives the fallback.
std::int32_t Int(const hosting::wire::Value& v, std::int32_t fallback = -1) {
    if (const auto* i = std::get_if<std::int32_t>(&v)) return *i;
    return fallback;
}

// Only a bool true counts; an int 1 or a string is false.
bool Bool(const hosting::wire::Value& v) {
    const auto* b = std::get_if<bool>(&v);
    return b && *b;
}

// Shows download progress on standard error: a bar on a terminal (as wide as the terminal is
// at each redraw), elsewhere a line per tenth.
class ProgressView {
  public:
    // The rate counts from the request, so the first chunk already shows one.
    explicit ProgressView(std::string game)
        : game_(std::move(game)),
          tty_(io::IsTerminal(2)),
          start_(std::chrono::steady_clock::now()) {}

    // On a terminal, redraws come at most every 100 ms, apart from the one where done reaches
    // total, so the finished bar is always drawn. Elsewhere a line is written only when percent/10
    // rises: the first report, even at 0%, prints because lastTenth_ starts at -1, and 95% after
    // 90% prints nothing.
    void Update(std::uint64_t done, std::uint64_t total) {
        auto now = std::chrono::steady_clock::now();
        ProgressState s{done, total, std::chrono::duration<double>(now - start_).count()};
        last_ = s;
        if (tty_) {
            if (now - lastDraw_ < std::chrono::milliseconds(100) && done != total) return;
            lastDraw_ = now;
            int columns = io::TerminalColumns(2);
            // "\r" returns to the start of the line and ESC[K clears what remains of the previous,
            // possibly wider, bar.
            std::fprintf(stderr, "\r%s\033[K",
                         ProgressBar(s, columns > 0 ? columns : 80, game_).c_str());
            std::fflush(stderr);
            drawn_ = true;
        } else {
            int tenth = ProgressPercent(s) / 10;
            if (tenth <= lastTenth_) return;
            lastTenth_ = tenth;
            std::fprintf(stderr, "%s\n", ProgressLine(game_, s).c_str());
            std::fflush(stderr);
        }
    }
    // The summary of the download so far (size, time, average rate).
    std::string Summary() const { return ProgressSummary(game_, last_); }
    // True once any bytes have been reported. RunOperation uses it to choose between the summary
    // and a plain "download complete".
    bool Started() const { return last_.done > 0; }
    // Ends the bar's line before other text is written.
    void Break() {
        // Only a drawn bar leaves the cursor mid-line; a run without a terminal never needs the
        // newline.
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

  private:
    std::string game_;
    bool tty_;
    bool drawn_ = false;
    int lastTenth_ = -1;
    ProgressState last_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};

// "300000", "500K", "2M": bytes a second; nullopt for anything else or more than 4 GiB - 1.
std::optional<std::uint32_t> ParseRate(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 10) return std::nullopt;
    std::uint64_t value = std::stoull(text.substr(0, digits));
    const std::string suffix = text.substr(digits);
    if (suffix == "K" || suffix == "k")
        value *= 1024;
    else if (suffix == "M" || suffix == "m")
        value *= 1024 * 1024;
    else if (!suffix.empty())
        return std::nullopt;
    if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Runs an asynchronous operation to its end, narrating its events. Returns the exit code.
// An operation the person cancelled (*cancelled) ends without a line of its own: the caller says
// what was cancelled.
int RunOperation(Session& session, const std::string& game, const char* member,
                 const std::vector<hosting::wire::Value>& params, const char* refusedWhy,
                 const bool* cancelled = nullptr) {
    // A failed call has already been printed by Session::Call. A false return means the control
    // refused to start, and the events it raised during the call say why.
    auto r = session.Call(member, params);
    if (!r) return 1;
    if (!Bool(r->out)) {
        // A busy control says so through OnError 5; anything else is the request itself.
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty())
                return session.Fail(game + ": " + session.ErrorText(Int(e.args[0])));
        return session.Fail(game + ": " + refusedWhy);
    }
    // Built after the call is accepted, so the rate counts from the start of the operation.
    ProgressView progress(game);
    auto outcome = session.WaitForOperation(
        [&](const hosting::ControlEvent& e) {
            // args[1] is the bytes done and args[2] the total. A negative int32 becomes a large
            // unsigned count through the cast; a missing value gives 0.
            if (e.name == "OnDownloadUpdate" && e.args.size() == 3) {
                progress.Update(static_cast<std::uint32_t>(Int(e.args[1], 0)),
                                static_cast<std::uint32_t>(Int(e.args[2], 0)));
                return;
            }
            // Any other event first ends the bar's line so that its own line starts clean.
            progress.Break();
            if (e.name == "OnDownloadComplete") {
                // The digest check runs between the download's end and the installer's start.
                std::fprintf(stderr, "%s\n%s: verifying the digest\n",
                             progress.Started() ? progress.Summary().c_str()
                                                : (game + ": download complete").c_str(),
                             game.c_str());
            } else if (e.name == "OnInstallStart")
                std::fprintf(stderr, "%s: installer running\n", game.c_str());
            else if (e.name == "OnInstallEnd")
                std::fprintf(stderr, "%s: installer finished\n", game.c_str());
            else if (e.name == "OnGameStart")
                std::fprintf(stderr, "%s: game started\n", game.c_str());
            else if (e.name == "OnGameEnd")
                std::fprintf(stderr, "%s: game ended\n", game.c_str());
            else if (e.name == "OnUninstallStart")
                std::fprintf(stderr, "%s: uninstaller running\n", game.c_str());
            else if (e.name == "OnUninstallEnd")
                std::fprintf(stderr, "%s: uninstaller finished\n", game.c_str());
            std::fflush(stderr);
        },
        kDefaultQuietLimit);
    // The wait can end in the middle of a bar, for example when it times out during the download.
    progress.Break();
    // After a cancel the control's error is expected, so RunInstall prints the one cancellation
    // line instead.
    if (outcome.error && cancelled && *cancelled) return 1;
    if (outcome.error) {
        // The cause in the control's own words; the code's message when it has none.
        const std::string why =
            outcome.cause.empty() ? session.ErrorText(*outcome.error) : outcome.cause;
        if (*outcome.error == ERROR_DOWNLOAD)
            return session.Fail(game + ": the installer download failed: " + why);
        return session.Fail(game + ": " + why);
    }
    // The operation stopped without an end event or an error, so only the control's log has the
    // reason.
    if (outcome.silent)
        return session.Fail(game +
                            ": the operation stopped without a result; the control's log "
                            "tells why (see `tgm info`)");
    return 0;
}

// -1 when the call could not be made or the result is not an integer.
std::int32_t GameStatus(Session& session, const std::string& game) {
    auto r = session.Call("GetGameStatus", {game});
    return r ? Int(r->out) : -1;
}

struct TokenInfo {
    bool enabled = false;
    std::string count, score;  // as the control gives them; empty when none
};

// The token switch, the token count and the score of an installed game; prints why not.
std::optional<TokenInfo> ReadTokens(Session& session, const std::string& game) {
    // All three are called before any check. A failed call has already printed its reason.
    auto enabled = session.Call("IsTokenEnabled", {game});
    auto tokens = session.Call("GetTokenValue", {game});
    auto score = session.Call("GetTokenScoreValue", {game});
    if (!enabled || !tokens || !score) return std::nullopt;
    // On a failed result the error code comes from the last OnError seen, or 6 when none arrived.
    // Taking the events also clears them for later calls.
    if (enabled->hr != 0 || tokens->hr != 0 || score->hr != 0) {
        std::int32_t code = 6;
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty()) code = Int(e.args[0]);
        session.Fail(game + ": " + session.ErrorText(code));
        return std::nullopt;
    }
    return TokenInfo{Bool(enabled->out), Str(tokens->out), Str(score->out)};
}

void PrintTokens(const TokenInfo& t) {
    // Empty values, whether missing or not strings, are shown as "(none)".
    auto shown = [](const std::string& s) { return s.empty() ? std::string("(none)") : s; };
    std::printf("tokens:  %s\ncount:   %s\nscore:   %s\n", t.enabled ? "enabled" : "disabled",
                shown(t.count).c_str(), shown(t.score).c_str());
}

nlohmann::json TokensJson(const TokenInfo& t) {
    auto text = [](const std::string& s) {
        // Empty values become JSON null, so scripts can tell "none" from "0".
        return s.empty() ? nlohmann::json() : nlohmann::json(s);
    };
    return {{"enabled", t.enabled}, {"count", text(t.count)}, {"score", text(t.score)}};
}

nlohmann::json StatusJson(const std::string& game, std::int32_t status) {
    return {{"id", game}, {"status", StatusName(status)}, {"code", status}};
}

// One JSON document on standard output, for scripts.
void PrintJson(const nlohmann::json& doc) { std::printf("%s\n", doc.dump(2).c_str()); }

// A line of `tgm games`.
struct GameRow {
    std::string id;
    std::int32_t status = 0;
    bool running = false;
    std::int64_t playTimeSeconds = 0;
    std::string lastPlayed;  // ISO 8601 in UTC; empty when never played
};

// Any call that fails makes the whole row fail, and the reason has already been printed.
std::optional<GameRow> ReadGameRow(Session& session, const std::string& game) {
    GameRow row;
    row.id = game;
    row.status = GameStatus(session, game);
    auto running = session.Call("IsGameRunning", {game});
    auto played = session.Call("GetPlayTime", {game});
    auto last = session.Call("GetLastPlayed", {game});
    if (row.status < 0 || !running || !played || !last) return std::nullopt;
    row.running = Bool(running->out);
    row.playTimeSeconds = Int(played->out, 0);
    row.lastPlayed = Str(last->out);
    return row;
}

// "installed, running" for a running installed game.
std::string StatusText(const GameRow& r) {
    return StatusName(r.status) + (r.running ? ", running" : "");
}

std::string PlayedText(const GameRow& r) {
    return FormatPlayTime(r.playTimeSeconds, !r.lastPlayed.empty());
}

// A parsable time is shown in local time, an empty one as kNothing, and anything else exactly as
// the control gave it.
std::string LastPlayedText(const GameRow& r) {
    const std::optional<std::int64_t> when = ParseIsoUtc(r.lastPlayed);
    return when ? LocalTime(*when) : r.lastPlayed.empty() ? kNothing : r.lastPlayed;
}

// Columns a text takes on a terminal: UTF-8 continuation bytes take none.
int TextWidth(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a three-byte
    // character counts as 1. Characters that take two columns on a terminal still count as 1.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

int RunGames(const Args& args) {
    static const Spec spec{
        "games", "tgm games [--json] [--page URL] [--productid ID]",
        "Lists the games of the product's catalog with their status (not\n"
        "installed, downloaded (the streaming component holds its installer),\n"
        "installed, or stream registered), the time played in all and the end\n"
        "of the last session (local time); a game that runs is marked so.\n"
        "--json: one JSON array of {id, status, code, running, playTimeSeconds,\n"
        "lastPlayed (ISO 8601, UTC, or null)} for scripts."};
    cli::ParsedArgs parsed;
    // No words are taken: 0 to 0 positional arguments.
    if (int rc = Parse(spec, args, {"--json"}, 0, 0, &parsed); rc >= 0) return rc;
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed), CatalogUse::SavedWhenOffline)) return 1;
    auto list = session.Call("GetAvailableGames", {});
    if (!list) return 1;
    auto games = SplitGameList(Str(list->out));
    // An empty list may mean the catalog never loaded, so readiness is checked only then.
    // CheckReady prints the reason, and a ready catalog with no games falls through to the message
    // below.
    if (games.empty() && !session.CheckReady()) return 1;
    std::vector<GameRow> rows;
    for (const auto& g : games) {
        std::optional<GameRow> row = ReadGameRow(session, g);
        // A single unreadable game fails the whole listing with 1, rather than printing a partial
        // table.
        if (!row) return 1;
        rows.push_back(std::move(*row));
    }
    // An empty catalog still gives valid JSON: "[]".
    if (parsed.Has("--json")) {
        nlohmann::json doc = nlohmann::json::array();
        for (const GameRow& r : rows) {
            nlohmann::json game = StatusJson(r.id, r.status);
            game["running"] = r.running;
            game["playTimeSeconds"] = r.playTimeSeconds;
            game["lastPlayed"] =
                r.lastPlayed.empty() ? nlohmann::json() : nlohmann::json(r.lastPlayed);
            doc.push_back(std::move(game));
        }
        PrintJson(doc);
        return 0;
    }
    if (games.empty()) {
        std::printf("The catalog lists no games.\n");
        return 0;
    }
    // The minimum widths are the header lengths: GAME 4, STATUS 6, PLAYED 6.
    int idWidth = 4, statusWidth = 6, playedWidth = 6;
    for (const GameRow& r : rows) {
        // IDs and statuses are measured in bytes. The played text is measured in columns because
        // it can contain multi-byte characters.
        idWidth = std::max(idWidth, static_cast<int>(r.id.size()));
        statusWidth = std::max(statusWidth, static_cast<int>(StatusText(r).size()));
        playedWidth = std::max(playedWidth, TextWidth(PlayedText(r)));
    }
    std::printf("%-*s  %-*s  %-*s  %s\n", idWidth, "GAME", statusWidth, "STATUS", playedWidth,
                "PLAYED", "LAST PLAYED");
    for (const GameRow& r : rows) {
        // Padded by hand: the dash of a game never played is one column but three bytes.
        const std::string played = PlayedText(r);
        // With playedWidth 6 and a played text one column wide, %*s pads with 5 blanks. %-* would
        // count bytes and misalign the row.
        std::printf("%-*s  %-*s  %s%*s  %s\n", idWidth, r.id.c_str(), statusWidth,
                    StatusText(r).c_str(), played.c_str(), playedWidth - TextWidth(played), "",
                    LastPlayedText(r).c_str());
    }
    return 0;
}

int RunStatus(const Args& args) {
    static const Spec spec{"status", "tgm status GAME [--json] [--page URL] [--productid ID]",
                           "Shows a game's status; for an installed game also its token switch,\n"
                           "token count and score. --json: one JSON object for scripts."};
    cli::ParsedArgs parsed;
    if (int rc = Parse(spec, args, {"--json"}, 1, 1, &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed), CatalogUse::SavedWhenOffline) ||
        !session.CheckGameKnown(game))
        return 1;
    // GameStatus has already printed the reason when it returns -1.
    std::int32_t status = GameStatus(session, game);
    if (status < 0) return 1;
    std::optional<TokenInfo> tokens;
    // Token values are read only for an installed game, so "tokens" appears in the output only
    // then.
    if (status == GAME_INSTALLED && !(tokens = ReadTokens(session, game))) return 1;
    if (parsed.Has("--json")) {
        nlohmann::json doc = StatusJson(game, status);
        if (tokens) doc["tokens"] = TokensJson(*tokens);
        PrintJson(doc);
        return 0;
    }
    std::printf("%s: %s\n", game.c_str(), StatusName(status).c_str());
    if (tokens) PrintTokens(*tokens);
    return 0;
}

int RunInstall(const Args& args) {
    static const Spec spec{
        "install", "tgm install GAME [--limit-rate RATE] [--page URL] [--productid ID]",
        "Downloads the game's installer, checks its digest (SHA-256 or SHA-1) against the\n"
        "catalog, runs it and waits for it. On a terminal a progress bar shows bytes,\n"
        "percent, rate and time left; otherwise a line per tenth of the download. A game\n"
        "that comes through the streaming component is installed from the file the\n"
        "component holds. Exits 0 when the game is installed afterwards.\n\n"
        "--limit-rate RATE caps the download at RATE bytes a second (suffix K or M for\n"
        "KiB or MiB) for this run, in place of the registry value MaxDownloadRate.\n"
        "Ctrl-C during the download stops it and exits 130, saying whether the partial\n"
        "file stays for the next install of the game (only a download the catalog gives\n"
        "a digest for is kept); an installer that already runs is not stopped."};
    cli::ParsedArgs parsed;
    // --limit-rate is added to the value-taking options only for this command.
    if (int rc = Parse(spec, args, {}, 1, 1, &parsed, {"--limit-rate"}); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    // The rate is checked before the control is created, so a bad rate gives a usage error without
    // touching the control.
    if (auto rate = parsed.Value("--limit-rate")) {
        auto bytes = ParseRate(*rate);
        if (!bytes)
            return cli::UsageError(spec.name,
                                   "--limit-rate needs a number of bytes a second, "
                                   "with K or M for KiB or MiB: " +
                                       *rate,
                                   spec.usage);
    }
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    // Parsed again here. The check above has already returned for invalid text, so the optional
    // holds a value.
    if (auto rate = parsed.Value("--limit-rate");
        rate && !session.SetDownloadRateCap(*ParseRate(*rate)))
        return 1;
    io::CatchInterrupts();
    bool interrupted = false, cancelled = false;
    // The hook runs after each waiting step. The interrupted flag makes one Ctrl-C lead to a
    // single CancelOperation. When the control refuses, such as while the installer runs, the wait
    // goes on to the operation's end.
    session.SetStepHook([&] {
        if (interrupted || !io::Interrupted()) return;
        interrupted = true;
        auto r = session.Call("CancelOperation", {});
        cancelled = r && Bool(r->out);
        if (!cancelled)
            std::fprintf(stderr,
                         "%s: the installer is running and is not stopped; waiting for "
                         "its end\n",
                         game.c_str());
    });
    // RunOperation reads cancelled after the wait, when deciding whether to stay quiet about the
    // resulting error.
    int rc = RunOperation(session, game, "InstallGame", {game, true},
                          "the install did not start: the game comes through the streaming "
                          "component, which is missing or has not downloaded its installer yet",
                          &cancelled);
    // No cancellation is attempted after the operation ends.
    session.SetStepHook(nullptr);
    // A cancel decides the exit code whatever RunOperation returned. 130 is the usual shell code
    // for an interrupt (128 + SIGINT).
    if (cancelled) {
        const auto kept = session.host()->KeptDownloadFile();
        if (kept)
            std::fprintf(stderr,
                         "%s: install cancelled; the partial download (%s) stays in %s for the "
                         "next install\n",
                         game.c_str(), FormatBytes(kept->bytes).c_str(),
                         std::filesystem::path(kept->path).parent_path().c_str());
        else
            std::fprintf(stderr,
                         "%s: install cancelled; no partial download is kept: the next install "
                         "starts from the beginning\n",
                         game.c_str());
        return 130;
    }
    if (rc != 0) return rc;
    // The installer's end event alone is not taken as success; the recorded status must say
    // installed.
    if (GameStatus(session, game) != GAME_INSTALLED)
        return session.Fail(game + ": the installer ran but the game is not recorded as installed");
    std::printf("%s: installed\n", game.c_str());
    return 0;
}

int RunLaunch(const Args& args) {
    static const Spec spec{
        "launch", "tgm launch GAME [PARAMS...] [--page URL] [--productid ID]",
        "Starts an installed game with the given parameters (joined by blanks; put \"--\"\n"
        "before parameters that begin with \"-\") and waits until it ends."};
    cli::ParsedArgs parsed;
    // At least the game is required, with no upper bound on parameters.
    if (int rc = Parse(spec, args, {}, 1, static_cast<std::size_t>(-1), &parsed); rc >= 0)
        return rc;
    const std::string& game = parsed.positional[0];
    std::string params;
    // The words are joined with single blanks, so "tgm launch g -- -x 1" passes "-x 1". Blanks
    // inside one word are not quoted.
    for (std::size_t i = 1; i < parsed.positional.size(); ++i)
        params += (i > 1 ? " " : "") + parsed.positional[i];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed), CatalogUse::SavedWhenOffline) ||
        !session.CheckGameKnown(game))
        return 1;
    // The game's session names `tgm` as its starter, not the page address it is sited at (a
    // control without the host interface names the page).
    session.host()->SetSessionStarter("tgm");
    auto r = session.Call("LaunchGameParams", {game, params, true});
    if (!r) return 1;
    // S_FALSE gets its code from the first argument of the last event, whatever that event is
    // called, or 7 when no event arrived.
    if (r->hr == S_FALSE) {
        auto events = session.TakeEvents();
        std::int32_t code =
            events.empty() || events.back().args.empty() ? 7 : Int(events.back().args[0]);
        return session.Fail(game + ": " + session.ErrorText(code));
    }
    // A false result is explained by an OnError raised during the call when there is one, and
    // otherwise by the usual reasons.
    if (!Bool(r->out)) {
        for (const auto& e : session.TakeEvents())
            if (e.name == "OnError" && !e.args.empty())
                return session.Fail(game + ": " + session.ErrorText(Int(e.args[0])));
        return session.Fail(game +
                            ": not started: the game is not installed or its executable "
                            "is missing");
    }
    // The start and end lines go to standard output here, while installs and uninstalls report on
    // standard error.
    Session::Outcome outcome = session.WaitForOperation(
        [&](const hosting::ControlEvent& e) {
            if (e.name == "OnGameStart")
                std::printf("%s: game started\n", game.c_str());
            else if (e.name == "OnGameEnd")
                std::printf("%s: game ended\n", game.c_str());
            std::fflush(stdout);
        },
        kDefaultQuietLimit);
    // Unlike RunOperation, only the code's text is shown here, not the cause carried with it.
    if (outcome.error) return session.Fail(game + ": " + session.ErrorText(*outcome.error));
    if (outcome.silent) return session.Fail(game + ": the game did not run; see the control's log");
    return 0;
}

int RunUninstall(const Args& args) {
    static const Spec spec{
        "uninstall", "tgm uninstall GAME [--page URL] [--productid ID]",
        "Runs the uninstall command the game's installer recorded and waits for\n"
        "it. Exits 0 when the game is no longer installed afterwards."};
    cli::ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 1, 1, &parsed); rc >= 0) return rc;
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    int rc = RunOperation(session, game, "UninstallGame", {game, true},
                          "not started: the game has no uninstall command recorded, or it is "
                          "missing");
    if (rc != 0) return rc;
    // 2 is the installed status (see StatusName). Any other status counts as uninstalled.
    if (GameStatus(session, game) == 2)
        return session.Fail(game + ": the uninstaller ran but the game is still installed");
    std::printf("%s: uninstalled\n", game.c_str());
    return 0;
}

int RunTokens(const Args& args) {
    static const Spec spec{
        "tokens", "tgm tokens GAME [--enable | --disable | --reset] [--json] [OPTIONS]",
        "Shows an installed game's token switch, token count and score; --enable and\n"
        "--disable switch tokens on and off, --reset sets count and score to 0 first.\n"
        "--json: one JSON object for scripts."};
    cli::ParsedArgs parsed;
    if (int rc = Parse(spec, args, {"--enable", "--disable", "--reset", "--json"}, 1, 1, &parsed);
        rc >= 0)
        return rc;
    // --json is removed from the switches, so the check below counts only the actions: "--enable
    // --json" passes, and "--enable --reset" does not.
    const bool json = parsed.switches.erase("--json") != 0;
    if (parsed.switches.size() > 1)
        return cli::UsageError(spec.name, "give at most one of --enable, --disable, --reset",
                               spec.usage);
    const std::string& game = parsed.positional[0];
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed)) || !session.CheckGameKnown(game)) return 1;
    std::optional<hosting::CallResult> r;
    if (parsed.Has("--enable"))
        r = session.Call("SetTokenEnabled", {game, true});
    else if (parsed.Has("--disable"))
        r = session.Call("SetTokenEnabled", {game, false});
    else if (parsed.Has("--reset"))
        r = session.Call("ResetTokenValues", {game});
    // r is empty here only when Session::Call failed, which has already printed the reason.
    if (!parsed.switches.empty()) {
        if (!r) return 1;
        if (r->hr != 0) {
            // The same fallback as ReadTokens: the last OnError's code, or 6 when none arrived.
            std::int32_t code = 6;
            for (const auto& e : session.TakeEvents())
                if (e.name == "OnError" && !e.args.empty()) code = Int(e.args[0]);
            return session.Fail(game + ": " + session.ErrorText(code));
        }
    }
    // Read after any change, so the output shows the new state.
    auto tokens = ReadTokens(session, game);
    if (!tokens) return 1;
    if (json) {
        nlohmann::json doc = TokensJson(*tokens);
        doc["id"] = game;
        PrintJson(doc);
        return 0;
    }
    std::printf("%s\n", game.c_str());
    PrintTokens(*tokens);
    return 0;
}

int RunData(const Args& args) {
    static const Spec spec{
        "data", "tgm data get KEY [--user] [--json] | tgm data set KEY TEXT [--user]",
        "Reads or stores a small named text that pages keep in the control's Config key:\n"
        "for the whole machine, or with --user for the current user only. `get` exits 1\n"
        "when nothing (or an empty text) is stored under KEY. get --json: one JSON\n"
        "object {key, scope, value} for scripts."};
    cli::ParsedArgs parsed;
    // Two or three words are accepted here; the per-verb counts are checked below.
    if (int rc = Parse(spec, args, {"--user", "--json"}, 2, 3, &parsed); rc >= 0) return rc;
    const std::string& verb = parsed.positional[0];
    const std::string& key = parsed.positional[1];
    const bool user = parsed.Has("--user");
    if (verb != "get" && verb != "set")
        return cli::UsageError(spec.name, "the first word is get or set, not " + verb, spec.usage);
    if (verb == "get" && parsed.positional.size() != 2)
        return cli::UsageError(spec.name, "get takes only KEY", spec.usage);
    if (verb == "set" && parsed.positional.size() != 3)
        return cli::UsageError(spec.name, "set takes KEY and TEXT", spec.usage);
    Session session(spec.name);
    // Stored data does not depend on a catalog, so no product is chosen.
    if (!session.Open(CommonHostOptions(parsed), CatalogUse::None)) return 1;
    const char* where = user ? "for this user" : "for the machine";
    if (verb == "get") {
        auto r = session.Call(user ? "GetUserData" : "GetData", {key});
        if (!r) return 1;
        // A failed result, or a value that is not a string (such as null), counts as nothing
        // stored and exits 1.
        if (r->hr != 0 || !std::holds_alternative<std::string>(r->out))
            return session.Fail("no value stored under \"" + key + "\" " + where);
        if (parsed.Has("--json"))
            PrintJson({{"key", key}, {"scope", user ? "user" : "machine"}, {"value", Str(r->out)}});
        else
            std::printf("%s\n", Str(r->out).c_str());
        return 0;
    }
    auto r = session.Call(user ? "SetUserData" : "SetData", {key, parsed.positional[2]});
    if (!r) return 1;
    // A store needs both a success result and true from the member.
    if (r->hr != 0 || !Bool(r->out))
        return session.Fail("could not store \"" + key + "\" " + where +
                            " (no right to write the registry there?)");
    std::printf("stored \"%s\" %s\n", key.c_str(), where);
    return 0;
}

int RunLog(const Args& args) {
    static const Spec spec{"log",
                           "tgm log debug|info|warn|error TEXT [--page URL] [--productid ID]",
                           "Writes TEXT into the control's daily log at the given level (written\n"
                           "only when the registry value LogLevel enables that level)."};
    cli::ParsedArgs parsed;
    if (int rc = Parse(spec, args, {}, 2, 2, &parsed); rc >= 0) return rc;
    const std::string& level = parsed.positional[0];
    // An unknown level is rejected before the control is created.
    const char* member = level == "debug"   ? "LogDebug"
                         : level == "info"  ? "LogInfo"
                         : level == "warn"  ? "LogWarn"
                         : level == "error" ? "LogError"
                                            : nullptr;
    if (!member)
        return cli::UsageError(spec.name, "the level is debug, info, warn or error, not " + level,
                               spec.usage);
    Session session(spec.name);
    if (!session.Open(CommonHostOptions(parsed))) return 1;
    auto r = session.Call(member, {parsed.positional[1]});
    // Exits 0 only when the call was made and the member succeeded. Its return value is not looked
    // at.
    return r && r->hr == 0 ? 0 : 1;
}

}  // namespace tgm::host
