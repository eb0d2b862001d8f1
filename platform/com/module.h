#pragma once
// The module's lock count and class factories, for the entry points of an in-process server:
//   DllGetClassObject -> a ClassFactory<T>; DllCanUnloadNow -> com::CanUnloadNow().
//
// Each shared library that links this library has its own count. Every live object of the
// module holds one count (ModuleObject in its class), every LockServer(TRUE) one more.

#include <atomic>
#include <new>

#include "platform/com/interfaces.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/object.h"

namespace tgm::com {

void ModuleLock();
void ModuleUnlock();
LONG ModuleLockCount();
// S_OK when no object and no lock of the module is alive, else S_FALSE.
HRESULT CanUnloadNow();

// A member (or base) of every object the module hands out: counts it in the module's lock.
struct ModuleObject {
    ModuleObject() { ModuleLock(); }
    ModuleObject(const ModuleObject&) : ModuleObject() {}
    ~ModuleObject() { ModuleUnlock(); }
};

// A class factory for T, which must offer
//   static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object);
// (NewAs<T> serves). Aggregation is refused.
template <class T>
class ClassFactory final : public Object<IClassFactory, IID_IClassFactory> {
  public:
    static HRESULT Create(REFIID riid, void** object) { return NewAs<ClassFactory>(riid, object); }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) noexcept override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return NoThrowHr([&] { return T::CreateInstance(outer, riid, object); });
    }
    HRESULT LockServer(BOOL lock) noexcept override {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

  private:
    ModuleObject counted_;
};

// Signatures of an in-process server's exports.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace tgm::com
