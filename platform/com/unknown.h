#pragma once
// IUnknown and a smart pointer that holds one reference.
//
// Interfaces are abstract classes whose virtual functions are in the platform's order, the three
// IUnknown methods first, and which have no virtual destructor: callers may reach a method by
// its index in the function table, so the layout must not change.

#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace tgm {

inline constexpr IID IID_IUnknown = com::GuidLiteral("{00000000-0000-0000-C000-000000000046}");

// The interfaces' type identity is the process's, not a module's: a host and the modules it
// loads pass these objects to each other.
#pragma GCC visibility push(default)
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
#pragma GCC visibility pop

namespace com {

// Holds one reference to an interface; Release on destruction.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Adopt(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Releases what is held and gives the slot for an out-parameter.
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // QueryInterface for interface U with its IID.
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>* out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(iid, out->OutVoid());
    }

  private:
    T* p_ = nullptr;
};

}  // namespace com
}  // namespace tgm
