#pragma once
// The cause of a failure in the words of the log: the first Error line written on this thread
// since the cause was last taken or forgotten, or a cause noted on purpose (a cancel). It is
// kept whatever the log level, so that a host can show the person why something failed even
// with the log off. Each thread has its own.

#include <string>

namespace tgm {

// Called as an operation (or a load) begins: what failed before is not its cause.
void ForgetFailureCause();
// Notes text as the cause unless one is noted already.
void NoteFailureCause(const std::string& text);
// The cause noted since the last take (empty when none), and forgets it.
std::string TakeFailureCause();

}  // namespace tgm
