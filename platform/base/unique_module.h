#pragma once
// UniqueModule: one reference to a shared library loaded with dlopen, given back (dlclose)
// when the owner goes. A library meant to stay loaded is let go with release().
//
//   UniqueModule module(dlopen(path, RTLD_NOW | RTLD_LOCAL));
//   auto entry = module ? dlsym(module.get(), "Entry") : nullptr;

#include <dlfcn.h>

#include <memory>

namespace tgm {

struct ModuleCloser {
    void operator()(void* module) const noexcept { ::dlclose(module); }
};
using UniqueModule = std::unique_ptr<void, ModuleCloser>;

}  // namespace tgm
