// `tgm`: the command-line host of the game-manager control.

#include <cstdio>
#include <cstring>

#include "host/commands.h"

namespace tgm::host {
namespace {

const Command kCommands[] = {
    {"reg", "read and write the registry store (add, query, delete, export, import)", RunReg},
    {"settings", "load the control's settings for a product and write a line at each log level",
     RunSettings},
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tgm COMMAND [ARGS...]\n\n"
                 "The game-manager control from the command line.\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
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
