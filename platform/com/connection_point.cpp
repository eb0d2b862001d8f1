/*
 * Implements connection points for outgoing events. Each ConnectionPoint keeps advised sinks in a
 * slot vector under mutex_, where cookie n names slot n-1, and borrows its reference count from
 * the owning container. Advise and Unadvise edit the slots. InvokeSinks snapshots them through
 * Sinks, calls each as IDispatch with the lock released and turns a reported exception into the
 * thread's error information. One Enumerator template serves connections and connection points
 * over a copied list, and DispArgs builds the DISPPARAMS that InvokeSinks passes on.
 */
#include "platform/com/connection_point.h"

#include <atomic>
#include <new>

#include "platform/com/activation.h"
#include "platform/com/dispatch.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/object.h"

namespace tgm::com {
namespace {

// Enumerator over a snapshot; holds a reference on each item.
template <class Interface, class Item, const IID& kIid>
class Enumerator final : public Object<Interface, kIid> {
  public:
    using Hold = void (*)(const Item&);
    // addRef and release say how to hold one item, so the same template holds CONNECTDATA (through
    // pUnk) and bare interface pointers.
    Enumerator(std::vector<Item> items, Hold addRef, Hold release)
        : items_(std::move(items)), addRef_(addRef), release_(release) {
        for (const Item& i : items_) addRef_(i);
    }

    HRESULT Next(ULONG count, Item* out, ULONG* fetched) noexcept override {
        // fetched may be null only when a single item is asked for.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        // Each item handed out gets its own reference for the caller. Example: three items at
        // position 2, Next(2) yields one item, fetched 1 and S_FALSE.
        while (n < count && position_ < items_.size()) {
            out[n] = items_[position_++];
            addRef_(out[n]);
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) noexcept override {
        std::size_t left = items_.size() - position_;
        // Skipping past the end parks at the end: Skip(5) on three items at position 1 leaves
        // position 3 and returns S_FALSE.
        if (count > left) {
            position_ = items_.size();
            return S_FALSE;
        }
        position_ += count;
        return S_OK;
    }
    HRESULT Reset() noexcept override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** copy) noexcept override {
        if (!copy) return E_POINTER;
        *copy = nullptr;
        return NoThrowHr([&] {
            // The copy's constructor takes its own references on the copied items; it resumes from
            // the same position.
            auto* e = new Enumerator(items_, addRef_, release_);
            e->position_ = position_;
            *copy = e;
            return S_OK;
        });
    }

  private:
    // Private, so code outside the class can neither delete it nor create it on the stack.
    ~Enumerator() override {
        for (const Item& i : items_) release_(i);
    }
    std::vector<Item> items_;
    std::size_t position_ = 0;
    Hold addRef_;
    Hold release_;
};

using ConnectionsEnumerator = Enumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointsEnumerator =
    Enumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

}  // namespace

// owner_ is not referenced here; AddRef and Release forward to it, so the point shares the
// container's count.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, REFIID iid)
    : owner_(owner), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() { UnadviseAll(); }

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) noexcept {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef() noexcept { return owner_->AddRef(); }
ULONG ConnectionPoint::Release() noexcept { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) noexcept {
    if (!iid) return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(
    IConnectionPointContainer** container) noexcept {
    if (!container) return E_POINTER;
    owner_->AddRef();
    *container = owner_;
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) noexcept {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!sink) return E_POINTER;
    return NoThrowHr([&] {
        // Declared before the lock: a sink not taken is released after the lock is let go.
        ComPtr<IUnknown> held;
        // Querying for iid_ checks that the sink implements the outgoing interface and yields the
        // reference the slot keeps.
        if (FAILED(sink->QueryInterface(iid_, held.OutVoid())) || !held)
            return CONNECT_E_CANNOTCONNECT;
        std::lock_guard<std::mutex> lock(mutex_);
        // The first empty slot is reused: with [A, null, C] a new sink lands at index 1 with
        // cookie 2; a full vector grows by one. Cookie 0 is never issued.
        std::size_t slot = 0;
        while (slot < slots_.size() && slots_[slot]) ++slot;
        if (slot == slots_.size()) slots_.push_back(nullptr);
        slots_[slot] = held.Detach();
        *cookie = static_cast<DWORD>(slot + 1);
        return S_OK;
    });
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
    IUnknown* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cookie == 0 || cookie > slots_.size() || !slots_[cookie - 1])
            return CONNECT_E_NOCONNECTION;
        sink = slots_[cookie - 1];
        // Trailing empty slots are then trimmed, so removing cookie 3 from [A, null, C] leaves
        // [A]; remaining sinks keep their indices and cookies.
        slots_[cookie - 1] = nullptr;
        while (!slots_.empty() && !slots_.back()) slots_.pop_back();
    }
    sink->Release();  // outside the lock: the sink's teardown may call back
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) noexcept {
    if (!connections) return E_POINTER;
    *connections = nullptr;
    return NoThrowHr([&] {
        std::vector<CONNECTDATA> items;
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i]) items.push_back(CONNECTDATA{slots_[i], static_cast<DWORD>(i + 1)});
        // The enumerator takes its references while the sinks are still held here.
        *connections = new ConnectionsEnumerator(
            std::move(items), [](const CONNECTDATA& c) { c.pUnk->AddRef(); },
            [](const CONNECTDATA& c) { c.pUnk->Release(); });
        return S_OK;
    });
}

std::vector<ComPtr<IUnknown>> ConnectionPoint::Sinks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ComPtr<IUnknown>> sinks;
    // Built under the lock and returned, so InvokeSinks calls sinks without holding mutex_, and a
    // sink that advises or unadvises during the call does not block on it.
    for (IUnknown* s : slots_)
        if (s) sinks.emplace_back(s);
    return sinks;
}

void ConnectionPoint::UnadviseAll() {
    std::vector<IUnknown*> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping empties the slots under the lock; the releases follow outside it, as in
        // Unadvise.
        taken.swap(slots_);
    }
    for (IUnknown* s : taken)
        if (s) s->Release();
}

HRESULT ConnectionPoint::InvokeSinks(DISPID id, DISPPARAMS* params) {
    for (const ComPtr<IUnknown>& sink : Sinks()) {
        // Sinks were connected as the outgoing interface, a dispatch interface.
        auto* dispatch = static_cast<IDispatch*>(sink.get());
        EXCEPINFO info{};
        HRESULT hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params,
                                      nullptr, &info, nullptr);
        // The first failing sink ends the event; later sinks are not called.
        if (FAILED(hr)) {
            if (hr == DISP_E_EXCEPTION) {
                // Lets the sink supply its texts late, before they are copied.
                if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
                std::u16string_view source(info.bstrSource ? info.bstrSource : u"",
                                           SysStringLen(info.bstrSource));
                std::u16string_view description(info.bstrDescription ? info.bstrDescription : u"",
                                                SysStringLen(info.bstrDescription));
                // Uses iid_ as the error's GUID; if creation fails, SetErrorInfo gets null and
                // clears the thread's error information.
                ComPtr<IErrorInfo> error = NewErrorInfo(iid_, source, description);
                SetErrorInfo(0, error.get());
            }
            ClearExcepInfo(&info);
            return hr;
        }
        ClearExcepInfo(&info);
    }
    return S_OK;
}

HRESULT FindConnectionPointIn(std::span<ConnectionPoint* const> points, REFIID riid,
                              IConnectionPoint** point) noexcept {
    if (!point) return E_POINTER;
    *point = nullptr;
    for (ConnectionPoint* p : points)
        if (p->iid() == riid) {
            p->AddRef();
            *point = p;
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsOf(std::span<ConnectionPoint* const> points,
                               IEnumConnectionPoints** enumerator) noexcept {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    // The enumerator copies the span, so later changes to the caller's array do not reach it, and
    // it holds a reference on each point.
    return NoThrowHr([&] {
        *enumerator = new PointsEnumerator(
            std::vector<IConnectionPoint*>(points.begin(), points.end()),
            [](IConnectionPoint* const& p) { p->AddRef(); },
            [](IConnectionPoint* const& p) { p->Release(); });
        return S_OK;
    });
}

DispArgs::~DispArgs() {
    for (VARIANT& v : natural_) VariantClear(&v);
}

// A deep copy owned by this object; any VariantCopy failure surfaces as std::bad_alloc.
DispArgs& DispArgs::Add(const VARIANT& value) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &value))) throw std::bad_alloc();
    natural_.push_back(copy);
    return *this;
}

DISPPARAMS* DispArgs::get() {
    // IDispatch takes positional arguments last to first, so Add(a).Add(b) gives rgvarg [b, a] and
    // cArgs 2. reversed_ holds bitwise copies of the values natural_ owns, and the pointer stays
    // valid until the next get or destruction.
    reversed_.assign(natural_.rbegin(), natural_.rend());
    params_ = DISPPARAMS{reversed_.empty() ? nullptr : reversed_.data(), nullptr,
                         static_cast<UINT>(reversed_.size()), 0};
    return &params_;
}

}  // namespace tgm::com
