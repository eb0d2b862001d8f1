#pragma once
// IUnknown for the usual object: reference counted, created with one reference, answering
// IUnknown and the listed interface identifiers with its interface I.
//
//   class Thing final : public com::Object<IPersist, IID_IPersist> { ... };
//   return com::NewAs<Thing>(riid, object);
//
// The virtual destructor lives here, below the interface, so the interface's own function
// table keeps the platform's layout.

#include <atomic>
#include <utility>

#include "platform/com/no_throw_hr.h"
#include "platform/com/unknown.h"

namespace tgm::com {

template <class I, const IID&... kIids>
class Object : public I {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) noexcept override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || ((riid == kIids) || ...)) {
            *object = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() noexcept override { return ++refs_; }
    ULONG Release() noexcept override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    Object() = default;
    virtual ~Object() = default;

  private:
    std::atomic<ULONG> refs_{1};
};

// Creates a T and hands out its interface riid (the creation's own reference is dropped).
// E_OUTOFMEMORY when memory runs out, for the object or inside its constructor.
template <class T, class... Args>
HRESULT NewAs(REFIID riid, void** object, Args&&... args) noexcept {
    if (!object) return E_POINTER;
    *object = nullptr;
    return NoThrowHr([&] {
        T* created = new T(std::forward<Args>(args)...);
        HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    });
}

}  // namespace tgm::com
