#pragma once
// The module's lock count and class factories, for the entry points of an in-process server:
//   DllGetClassObject -> a ClassFactory<T>; DllCanUnloadNow -> com::CanUnloadNow().
//
// Each shared library that links this library has its own count. Every live object of the
// module holds one count (ModuleObject in its class), every LockServer(TRUE) one more.

#include <atomic>
#include <new>

#include "platform/com/interfaces.h"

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
// (new objects start with the reference QueryInterface gives them). Aggregation is refused.
template <class T>
class ClassFactory final : public IClassFactory {
public:
    static HRESULT Create(REFIID riid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        auto* factory = new (std::nothrow) ClassFactory();
        if (!factory) return E_OUTOFMEMORY;
        HRESULT hr = factory->QueryInterface(riid, object);
        factory->Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return T::CreateInstance(outer, riid, object);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    ClassFactory() = default;
    ~ClassFactory() = default;
    std::atomic<ULONG> refs_{1};
    ModuleObject counted_;
};

// Signatures of an in-process server's exports.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

}  // namespace tgm::com
