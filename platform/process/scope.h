#pragma once
// Transient scopes of the user's service manager: where that manager runs, a game starts in a
// scope of its own (`systemd-run --user --scope`), so that what it forks stays with it even
// when it leaves its process group. With --scope the runner registers the scope and then
// becomes the game itself (same process, same group), so the rest of the launch is the same
// with or without one.

#include <string>
#include <string_view>
#include <vector>

namespace tgm::process {

// The scope runner to use: the path of `systemd-run` found on searchPath (a PATH text) when the
// user's service manager runs (its private socket is in runtimeDir); empty otherwise, and
// then the process group alone holds the game.
std::string ScopeRunner(const char* runtimeDir, const char* searchPath);

// Whether the runner makes scopes for this process: tried once per runner and process, with
// `RUNNER --user --scope -- /bin/true` given 5 s. Where the manager can't (the process is
// outside what it may move, no bus answers), a game started through the runner would never
// run at all, so it starts without a scope.
bool ScopeRunnerWorks(const std::string& runner);
// What the last runner tried said when it made no scope; empty when it made one.
std::string ScopeProblem();

// The scope's unit name: "tgm-game-" and the name with every character a unit name can't hold
// as "_", then "-unique.scope".
std::string ScopeUnitName(std::string_view name, std::string_view unique);

// The command that runs program with its arguments (argv[0] excluded) in the scope unit.
std::vector<std::string> ScopeCommand(const std::string& runner, const std::string& unit,
                                      const std::string& program,
                                      const std::vector<std::string>& arguments);

}  // namespace tgm::process
