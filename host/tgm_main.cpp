// `tgm`: the command-line host of the game-manager control.

#include <cstdio>
#include <cstring>

#include "host/commands.h"

namespace tgm::host {
namespace {

const Command kCommands[] = {
    {"games", "list the catalog's games with their status", RunGames},
    {"status", "show a game's status, tokens and score", RunStatus},
    {"install", "download, check and run a game's installer, with progress", RunInstall},
    {"launch", "start an installed game with parameters and wait for it", RunLaunch},
    {"uninstall", "run a game's uninstaller", RunUninstall},
    {"tokens", "show, switch or reset a game's tokens and score", RunTokens},
    {"data", "read or store a page's named text (get|set KEY [TEXT] [--user])", RunData},
    {"log", "write a line into the control's log (debug|info|warn|error TEXT)", RunLog},
    {"shell", "drive the control with JSON requests, one per line (for scripts and pages)",
     RunShell},
    {"bridge", "let the site's web pages drive the control from a browser (WebSocket on loopback)",
     RunBridge},
    {"register", "register the control module (or --stream: the streaming stand-in)", RunRegister},
    {"unregister", "remove a module's registration", RunUnregister},
    {"info", "version, site domain, registry and log folders, module and registration", RunInfo},
    {"reg", "read and write the registry store (add, query, delete, export, import)", RunReg},
    {"settings", "load the control's settings for a product and write a line at each log level",
     RunSettings},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tgm COMMAND [ARGS...]\n\n"
                 "The game-manager control from the command line: each command hosts the control\n"
                 "the way a page of the games site would, sited at a page address (--page, or\n"
                 "TGM_PAGE) and loaded with a product (--productid, or TGM_PRODUCTID).\n\n"
                 "commands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %-11s %s\n", c.name, c.summary);
    std::fprintf(out, "\n`tgm COMMAND --help` tells more about one command.\n");
}

}  // namespace
}  // namespace tgm::host

int main(int argc, char** argv) {
    using namespace tgm::host;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 1 : 0;
    }
    for (const auto& c : kCommands) {
        if (std::strcmp(argv[1], c.name) == 0) return c.run(Args(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "tgm: unknown command '%s'\n\n", argv[1]);
    PrintUsage(stderr);
    return 1;
}
