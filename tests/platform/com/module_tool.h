#pragma once
// Runs an export of a server module (DllRegisterServer, DllUnregisterServer) the way a
// registration tool does: in a child process of its own, so the module is never loaded into
// the test's process by it and leaves nothing behind there.

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/com/module.h"

namespace tgm::test {

inline HRESULT RunModuleExport(const char* modulePath, const char* exportName) {
    pid_t child = fork();
    if (child < 0) return E_FAIL;
    if (child == 0) {
        void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
        auto entry = module ? reinterpret_cast<com::DllRegisterServerFn>(dlsym(module, exportName))
                            : nullptr;
        HRESULT hr = entry ? entry() : E_FAIL;
        _exit(hr == S_OK ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return E_FAIL;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? S_OK : E_FAIL;
}

}  // namespace tgm::test
