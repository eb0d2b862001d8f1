/*
 * Reports a command's failure or misuse on standard error. The two functions return distinct exit
 * statuses, 1 and 2.
 */
#include "host/args/messages.h"

#include <cstdio>

namespace tgm::cli {

int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "tgm %s: %s\n", command, message.c_str());
    return 1;
}

int UsageError(const char* command, const std::string& message, const char* usage) {
    // For example: "tgm bridge: unknown option -x", then on the next line "usage: tgm bridge [...]
    // (`tgm bridge --help` tells more)".
    std::fprintf(stderr, "tgm %s: %s\nusage: %s  (`tgm %s --help` tells more)\n", command,
                 message.c_str(), usage, command);
    return 2;
}

}  // namespace tgm::cli
