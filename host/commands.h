#pragma once
// The `tgm` commands. Each takes the arguments after its own name and returns the exit code.

#include "host/args/args.h"

namespace tgm::host {

using cli::Args;

struct Command {
    const char* name;
    const char* summary;  // one line for `tgm --help`
    int (*run)(const Args& args);
};

int RunReg(const Args& args);

// The control, hosted as a page would host it.
int RunShell(const Args& args);
int RunBridge(const Args& args);
int RunGames(const Args& args);
int RunStatus(const Args& args);
int RunInstall(const Args& args);
int RunLaunch(const Args& args);
int RunUninstall(const Args& args);
int RunTokens(const Args& args);
int RunData(const Args& args);
int RunLog(const Args& args);
int RunRegister(const Args& args);
int RunUnregister(const Args& args);
int RunInfo(const Args& args);

// Game sessions, from their records alone.
int RunPs(const Args& args);
int RunStop(const Args& args);

}  // namespace tgm::host
