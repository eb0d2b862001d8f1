#include <cstdio>

#include "host/commands.h"

namespace tgm::host {

int RunReg(const Args&) {
    std::fprintf(stderr, "tgm reg: not available yet\n");
    return 1;
}

}  // namespace tgm::host
