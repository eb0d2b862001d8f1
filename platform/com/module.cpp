#include "platform/com/module.h"

namespace tgm::com {
namespace {
// One per shared library that links this code: the library's own lock count.
std::atomic<LONG> gLocks{0};
}  // namespace

void ModuleLock() { ++gLocks; }
void ModuleUnlock() { --gLocks; }
LONG ModuleLockCount() { return gLocks.load(); }
HRESULT CanUnloadNow() { return gLocks.load() == 0 ? S_OK : S_FALSE; }

}  // namespace tgm::com
