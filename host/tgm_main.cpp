// `tgm`: the command-line host of the game-manager control.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/commands.h"
#include "host/site/site_commands.h"
#include "resources/version.h"

namespace tgm::host {
namespace {

// Declared ahead because kCommands refers to it before its definition.
int RunVersion(const Args&);

// main matches argv[1] against these names exactly, first entry first; the order is also the order
// PrintUsage lists them in and ClosestCommand breaks ties by.
const Command kCommands[] = {
    {"games", "list the catalog's games with their status", RunGames},
    {"status", "show a game's status, tokens and score", RunStatus},
    {"install", "download, check and run a game's installer, with progress", RunInstall},
    {"launch", "start an installed game with parameters and wait for it", RunLaunch},
    {"uninstall", "run a game's uninstaller", RunUninstall},
    {"ps", "list the games that run for this user, and who started them", RunPs},
    {"stop", "stop a running game (SIGTERM, then SIGKILL after 5 s)", RunStop},
    {"tokens", "show, switch or reset a game's tokens and score", RunTokens},
    {"data", "read or store a page's named text (get|set KEY [TEXT] [--user])", RunData},
    {"log", "write a line into the control's log (debug|info|warn|error TEXT)", RunLog},
    {"shell", "drive the control with JSON requests, one per line", RunShell},
    {"bridge", "let the site's web pages drive the control from a browser (WebSocket on loopback)",
     RunBridge},
    {"register", "register the control module (or --stream: the streaming stand-in)", RunRegister},
    {"unregister", "remove a module's registration", RunUnregister},
    {"info", "version, site domain, folders, module and its registration", RunInfo},
    {"site", "make a games site's catalog from its installers, or check a site", site::RunSite},
    {"reg", "the registry store: add, query, delete, export, import", RunReg},
    {"settings", "load a product's settings and write a line at each log level", site::RunSettings},
    {"version", "print the version of tgm (also --version)", RunVersion},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tgm COMMAND [ARGS...]  |  tgm --version\n\n"
                 "The game-manager control from the command line: each command hosts the control\n"
                 "the way a page of the games site would, sited at a page address (--page, or\n"
                 "TGM_PAGE) and loaded with a product (--productid, or TGM_PRODUCTID).\n\n"
                 "commands:\n");
    // Names are padded to 11 columns, wider than the longest, "unregister" at 10, so the summaries
    // line up.
    for (const auto& c : kCommands) std::fprintf(out, "  %-11s %s\n", c.name, c.summary);
    std::fprintf(out, "\n`tgm COMMAND --help` tells more about one command.\n");
}

int RunVersion(const Args&) {
    std::printf("tgm %s\n", resources::kVersion);
    return 0;
}

// The number of single-character edits between two words.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    // Keeps one row of the edit table: before row[j] is overwritten it holds the previous row's
    // value, and diagonal the previous row's j-1 value; "stauts" against "status" gives 2.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // Deleting, inserting, or substituting, which costs nothing when the letters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The command closest to a mistyped one, when it is close enough to be what was meant.
const char* ClosestCommand(std::string_view typed) {
    const char* best = nullptr;
    // A suggestion must be within half the typed length: for "stauts" (6 letters) the bound is 4,
    // so "status" at 2 qualifies; the strict < keeps the earlier command on ties.
    std::size_t bestDistance = typed.size() / 2 + 1;
    for (const auto& c : kCommands) {
        std::size_t d = EditDistance(typed, c.name);
        if (d < bestDistance ||
            (!best && std::string_view(c.name).starts_with(typed) && typed.size() >= 2)) {
            best = c.name;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace
}  // namespace tgm::host

int main(int argc, char** argv) {
    using namespace tgm::host;
    if (argc < 2) {
        std::fprintf(stderr, "tgm: a COMMAND is needed\n(`tgm --help` lists the commands)\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    // Checked before the table so "--version" works as well as the "version" command.
    if (std::strcmp(argv[1], "--version") == 0) return RunVersion({});
    for (const auto& c : kCommands) {
        // The command gets only the arguments after its name.
        if (std::strcmp(argv[1], c.name) == 0) return c.run(Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tgm: unknown command '%s'", argv[1]);
    if (const char* near = ClosestCommand(argv[1]))
        std::fprintf(stderr, "; did you mean %s?", near);
    std::fprintf(stderr, "\n(`tgm --help` lists the commands)\n");
    return 2;
}
