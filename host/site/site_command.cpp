// `tgm site make|check`: tools for the people who run a games site. `make` writes a product's
// catalog and the product list from a folder of installers; `check` reads a published site the
// way the control does and compares every game with what the server sends.

#include <cstdio>

#include "host/args/messages.h"
#include "host/site/actions.h"
#include "host/site/game_id_rule.h"
#include "host/site/site_commands.h"

namespace tgm::site {

// Prints both usage lines and then the long help. The three %s take kMakeUsage, kCheckUsage and
// kGameIdRule, so the ID rule shown is the same text GameIdProblem quotes. The catalog field names
// listed here match kDescribedFields in make_command.cpp, so a change to one belongs in the other.
// The exit status described for check depends on RunCheck.
void PrintSiteUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: %s\n"
                 "       %s\n\n"
                 "make: writes the catalog of one product from the installers in DIR/games,\n"
                 "for a server that serves DIR at BASE, and puts the product into the site's\n"
                 "product list (the list's other products stay):\n"
                 "  DIR/productlist.xml       the product list, naming BASE/NAME/catalog.xml\n"
                 "  DIR/NAME/catalog.xml      one game per described installer, with its URL\n"
                 "                            BASE/games/FILE, Length and Digest\n"
                 "The Digest is SHA-256 (\"sha256:\" and 64 hexadecimal digits); --digest sha1\n"
                 "writes the 40 digits of SHA-1 alone, for controls of the older kind.\n"
                 "--sign SECRETKEY signs both documents with a minisign secret key, whose\n"
                 "password comes from MINISIGN_PASSWORD or is asked on the terminal: each gets\n"
                 "DOCUMENT.minisig beside it, whose trusted comment carries version:N, one\n"
                 "above the version of the signature there before (1 without one).\n"
                 "The game's ID is the installer's file name without its extension and without\n"
                 "a final \"-setup\" (sample-setup.exe is the game sample); it may hold\n"
                 "%s.\n"
                 "An installer becomes a game only with its description DIR/games/ID.game\n"
                 "beside it: one FIELD=VALUE a line, # starts a comment. FIELD is Title (the\n"
                 "game's title for pages), UseTambleStream=yes for a game that comes through\n"
                 "the streaming component, or a catalog field of the game: InstallPathKey,\n"
                 "UninstallPathKey, CurrentPathKey, AlternateParamKey, AlternateResultsKey,\n"
                 "AlternateScoreName, AlternateTokenName, AlternateTokenEnableName.\n"
                 "NAME is \"demo\" unless given; --title sets the catalog's ProductName\n"
                 "(default NAME). TambleStreamSite=NAME in DIR/games/site.game sets the\n"
                 "catalog's stream site (default NAME).\n\n"
                 "check: loads the product list at the URL and the product's catalog as the\n"
                 "control does, downloads every game's installer and prints a table: whether\n"
                 "the URL answers, and whether Length, Digest (SHA-256 or SHA-1) and\n"
                 "InstallPathKey are right.\n"
                 "Then one line per problem, naming the game: a game without an ID, two games\n"
                 "with one ID, an ID players cannot use, an address that is not http or https,\n"
                 "an installer that differs from its catalog entry, a digest malformed for its\n"
                 "prefix. --key PUBLICKEY (a key line or a .pub file) also checks the\n"
                 "signatures of the product list and the catalog as a control whose\n"
                 "CatalogPublicKeys holds that key alone: a line for each that is not trusted.\n\n"
                 "Exit status: 0 when all is well, 1 on any failure or problem, 2 for bad\n"
                 "arguments.\n",
                 kMakeUsage, kCheckUsage, kGameIdRule);
}

// Dispatches on the first argument only. Help is recognized only in that position, so "tgm site
// make --help" reaches RunMake, whose own parser handles it.
int RunSite(const cli::Args& args) {
    // With no arguments there is no action to choose, so it returns a usage error that names both
    // actions.
    if (args.empty()) return cli::UsageError("site", "make or check is needed", kMakeUsage);
    if (args[0] == "--help" || args[0] == "-h") {
        PrintSiteUsage(stdout);
        return 0;
    }
    // The action word is dropped, and each action parses only the arguments that follow it.
    cli::Args rest(args.begin() + 1, args.end());
    if (args[0] == "make") return RunMake(rest);
    if (args[0] == "check") return RunCheck(rest);
    // Any other first word, including an option placed before the action, is rejected as an
    // unknown action.
    return cli::UsageError("site", "unknown action '" + args[0] + "'; make or check", kMakeUsage);
}

}  // namespace tgm::site
