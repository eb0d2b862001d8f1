#pragma once
// What the file functions of this folder share, not part of their interface: a failure kept as
// the thread's last error, and an open that a signal cannot break off.

#include <string>

#include "platform/base/unique_fd.h"

namespace tgm::fs::detail {

// Sets the thread's last error from errno; false, for `return Fail();`.
bool Fail();

// open(2) with close-on-exec added, retried when a signal interrupts it; an empty owner with the
// last error set on failure.
UniqueFd Open(const std::string& path, int flags, unsigned mode = 0666);

}  // namespace tgm::fs::detail
