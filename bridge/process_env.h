#pragma once
// What the bridge learns from its process: whether it runs as root, and its user.

namespace tgm::bridge {

bool RunningAsRoot();
// The effective uid of the process.
unsigned OwnUid();

// Ends the process at once with code, without running destructors: for threads still inside
// a call of their control that the bridge leaves behind at exit.
[[noreturn]] void ExitNow(int code);

}  // namespace tgm::bridge
