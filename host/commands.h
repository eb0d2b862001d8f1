#pragma once
// The `tgm` commands. Each takes the arguments after its own name and returns the exit code.

#include <string>
#include <vector>

namespace tgm::host {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;  // one line for `tgm --help`
    int (*run)(const Args& args);
};

int RunReg(const Args& args);
int RunSettings(const Args& args);

}  // namespace tgm::host
