#pragma once
// The reaper: one thread per process (per copy of this library) that collects the status of
// children whose handles were closed while they ran, so none stays a zombie, and nobody waits
// for them. It starts with the first such child and is stopped and joined when the library
// goes (at exit, or when a module holding it is unloaded); children still running then are left
// to the system.

#include <functional>

#include "platform/process/process.h"

namespace tgm::process {

// Takes the handle over: it is closed once its child has ended, and then `ended` runs (on the
// reaper's thread; it must not throw). When no thread can be started the child is waited for
// here, as no handle may be lost.
void ReapWhenEnded(HPROCESS process, std::function<void()> ended = {});

}  // namespace tgm::process
