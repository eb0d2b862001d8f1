/*
 * Creates one control in a single-threaded apartment, initialises it, tears it down, and forwards
 * calls and host-interface queries to it. Create follows a fixed order: initialise the apartment,
 * create the control from its ProgID, take its IDispatch and type information, site it at the
 * page, connect the event sink, then Load or InitNew. Any failed step returns null with *error
 * filled, and destroying the partly built Impl undoes the steps that succeeded. Member calls go
 * through CallMember with the member list read at creation. Each host-interface query gives false
 * or nullopt when the control has no such interface.
 */
#include "hosting/control_host.h"

#include <algorithm>

#include "hosting/page_site.h"
#include "hosting/type_members.h"
#include "platform/base/text.h"
#include "platform/base/thread_checker.h"
#include "platform/com/activation.h"
#include "platform/com/interfaces.h"
#include "platform/com/object.h"
#include "platform/com/property_bag.h"
#include "platform/com/variant.h"
#include "platform/window/window.h"
#include "resources/type_library.h"

namespace tgm::hosting {

using com::ComPtr;

// Owns every interface the host keeps, plus the state teardown needs: the connection cookie and
// whether this host initialised the apartment.
struct ControlHost::Impl {
    // The thread that created the host: the control's apartment.
    ThreadChecker thread;
    // Set only after CoInitializeEx succeeds, so CoUninitialize only balances a call that took
    // effect.
    bool comInitialised = false;
    ComPtr<IUnknown> control;
    ComPtr<IDispatch> dispatch;
    ComPtr<IObjectWithSite> siteTarget;
    ComPtr<IConnectionPoint> point;
    ComPtr<IGameManagerHost> hostSide;  // null for a control without one
    // Zero until Advise succeeds; the destructor unadvises only for a nonzero cookie.
    DWORD cookie = 0;
    // Read once at creation; stays empty when the control gives no type information.
    std::vector<Member> members;
    // Filled only when Create asks the product list; otherwise it keeps asked false.
    ProductChoice products;

    // Undoes Create in reverse, and also runs for a Create that failed partway. It disconnects the
    // sink so no event reaches the handler, then unsites the control. Every interface is released
    // before CoUninitialize ends the apartment.
    ~Impl() {
        TGM_DCHECK_CALLED_ON_VALID_THREAD(thread);
        if (point && cookie) point->Unadvise(cookie);
        point.Reset();
        if (siteTarget) siteTarget->SetSite(nullptr);
        siteTarget.Reset();
        dispatch.Reset();
        control.Reset();
        if (comInitialised) CoUninitialize();
    }
};

namespace {

// Splits the host interface's ';'-separated product names. For example, "a;b" gives ["a","b"],
// "a;;b" gives ["a","","b"], and "a;" gives just ["a"], because the loop stops at the string's
// end. An empty string gives no names. On failure, names stays empty and cause holds the HRESULT
// text.
ProductChoice ListProducts(IGameManagerHost* hostSide) {
    ProductChoice choice;
    choice.asked = true;
    com::Bstr names, cause;
    const HRESULT hr = hostSide->GetProductNames(names.Out(), cause.Out());
    if (FAILED(hr)) {
        choice.cause = DescribeHresult(hr);
        return choice;
    }
    choice.cause = cause.Utf8();
    const std::string joined = names.Utf8();
    for (std::size_t start = 0; start < joined.size();) {
        // find gives npos when no ';' is left; min clamps it to the size, so the last name runs to
        // the end.
        std::size_t end = std::min(joined.find(';', start), joined.size());
        choice.names.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return choice;
}

}  // namespace

ControlHost::ControlHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlHost::~ControlHost() = default;

std::unique_ptr<ControlHost> ControlHost::Create(const HostOptions& options, EventHandler onEvent,
                                                 std::string* error) {
    auto impl = std::make_unique<Impl>();
    // Writes the failed step and its HRESULT text into *error and returns null. Returning drops
    // impl, whose destructor releases whatever was acquired so far.
    auto fail = [&](const std::string& what, HRESULT hr) -> std::unique_ptr<ControlHost> {
        if (error) *error = what + ": " + DescribeHresult(hr);
        return nullptr;
    };

    // The control will live in this thread's apartment, so its events arrive only while this
    // thread pumps its queue.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return fail("cannot initialise the component services", hr);
    impl->comInitialised = true;

    CLSID clsid{};
    const std::u16string progId = text::Utf8ToUtf16(kControlProgId);
    hr = CLSIDFromProgID(progId.c_str(), &clsid);
    // Any failure of the ProgID lookup is reported as an unregistered control, whatever the
    // HRESULT was.
    if (FAILED(hr)) {
        if (error)
            *error = std::string("the control \"") + kControlProgId +
                     "\" is not registered; run `tgm register` first";
        return nullptr;
    }
    // Asks only for IUnknown here, so each later interface is queried on its own and its absence
    // reported by name.
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          impl->control.OutVoid());
    if (FAILED(hr)) return fail("cannot create the control", hr);
    hr = impl->control->QueryInterface(IID_IDispatch, impl->dispatch.OutVoid());
    if (FAILED(hr)) return fail("the control offers no automation interface", hr);

    ComPtr<ITypeInfo> typeInfo;
    // Type information is optional: without it, members stays empty and CallMember passes params
    // through untyped.
    if (SUCCEEDED(impl->dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo.Out())))
        impl->members = MembersOf(typeInfo.get());

    // The page first: the control asks it for the address on every gated call.
    if (SUCCEEDED(impl->control->QueryInterface(IID_IObjectWithSite, impl->siteTarget.OutVoid()))) {
        // The site object returned by MakePageSite is a temporary that drops its own reference at
        // the end of this statement.
        impl->siteTarget->SetSite(MakePageSite(options.page).get());
    }

    // The sink before initialisation, so that an OnError 3 of a failed load is seen.
    IID eventsIid{};
    // The events IID comes from the control's class info, so the sink is built for whatever
    // default source interface the control declares.
    ComPtr<IProvideClassInfo2> classInfo2;
    ComPtr<IConnectionPointContainer> container;
    // All four queries must succeed. Otherwise Create fails with E_NOINTERFACE, because an OnError
    // raised during load would go unseen.
    if (SUCCEEDED(impl->control->QueryInterface(IID_IProvideClassInfo2, classInfo2.OutVoid())) &&
        SUCCEEDED(classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &eventsIid)) &&
        SUCCEEDED(
            impl->control->QueryInterface(IID_IConnectionPointContainer, container.OutVoid())) &&
        SUCCEEDED(container->FindConnectionPoint(eventsIid, impl->point.Out()))) {
        // The result is ignored: without the host interface, hostSide stays null and the handler
        // passes events through unchanged.
        impl->control->QueryInterface(IID_IGameManagerHost, impl->hostSide.OutVoid());
        // Not owned: the control owns the sink, and fires only while it lives.
        IGameManagerHost* const hostSide = impl->hostSide.get();
        // Wraps onEvent. Only an OnError from a control that has a host interface is copied and
        // given the control's last failure text as detail. If GetLastFailure fails, detail keeps
        // the value the sink gave it.
        auto withCause = [onEvent = std::move(onEvent), hostSide](const ControlEvent& e) {
            if (e.name != "OnError" || hostSide == nullptr) return onEvent(e);
            ControlEvent told = e;
            LONG code = 0;
            com::Bstr cause;
            if (SUCCEEDED(hostSide->GetLastFailure(&code, cause.Out()))) told.detail = cause.Utf8();
            onEvent(told);
        };
        auto sink =
            MakeEventSink(eventsIid, EventNamesOf(impl->control.get()), std::move(withCause));
        // The cookie is kept so the destructor can Unadvise. The connection point holds its own
        // reference to the sink after the local pointer goes out of scope.
        hr = impl->point->Advise(sink.get(), &impl->cookie);
        if (FAILED(hr)) return fail("cannot connect to the control's events", hr);
    } else {
        return fail("the control offers no events", E_NOINTERFACE);
    }

    ComPtr<IPersistPropertyBag> persist;
    // Initialisation goes through the property-bag interface, as an object tag's parameters would.
    hr = impl->control->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid());
    if (FAILED(hr)) return fail("the control cannot be initialised from page parameters", hr);
    // InitNew starts the control empty: no parameters, no product, and the product list is never
    // asked.
    if (options.initNew) {
        hr = persist->InitNew();
    } else {
        ComPtr<IPropertyBag> bag;
        hr = com::CreatePropertyBag(bag.Out());
        if (FAILED(hr)) return fail("cannot make the page parameters", hr);
        // Set before Load, so the load that follows already sees it.
        if (options.savedCatalog && impl->hostSide) impl->hostSide->UseSavedCatalog(VARIANT_TRUE);
        // An explicit productId wins. The list is asked only when none was given, productFromList
        // is set and the host interface exists.
        std::optional<std::string> productId = options.productId;
        if (!productId && options.productFromList && impl->hostSide) {
            impl->products = ListProducts(impl->hostSide.get());
            // Zero or several names leave productId empty, so Load runs without "productid"; the
            // names stay readable through Products().
            if (impl->products.names.size() == 1) productId = impl->products.names[0];
        }
        if (productId) {
            com::Variant value = com::Variant::Utf8(*productId);
            bag->Write(u"productid", &value);
        }
        // The control reports a parameter it cannot read into the page's error log.
        auto log = com::ErrorLog::Create();
        // An OnError fired during Load reaches onEvent through the sink, which is already
        // connected.
        hr = persist->Load(bag.get(), log.get());
    }
    if (FAILED(hr)) return fail("the control failed to initialise", hr);
    // The constructor is private, so the host is built with new rather than make_unique.
    return std::unique_ptr<ControlHost>(new ControlHost(std::move(impl)));
}

// The member list from creation supplies shapes; the name lookup itself is the control's
// GetIDsOfNames.
CallResult ControlHost::Call(const std::string& member, const std::vector<wire::Value>& params) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    return CallMember(impl_->dispatch.get(), impl_->members, member, params);
}

int ControlHost::QueueFd() const { return window::QueueFd(); }

std::size_t ControlHost::Pump() {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    return window::PumpPending();
}

bool ControlHost::SetDownloadRateCap(std::uint32_t bytesPerSecond) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    // Gives false both when there is no host interface and when the control's call fails.
    return impl_->hostSide && SUCCEEDED(impl_->hostSide->SetDownloadRateCap(bytesPerSecond));
}

bool ControlHost::SetSessionStarter(const std::string& starter) {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    return impl_->hostSide &&
           SUCCEEDED(impl_->hostSide->SetSessionStarter(com::Bstr::FromUtf8(starter).get()));
}

std::optional<LoadFailure> ControlHost::GetLoadFailure() const {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    LONG reason = LOAD_READY;
    // A failing call is treated like a missing interface; the control's LONG is cast to
    // LoadFailure as given.
    if (!impl_->hostSide || FAILED(impl_->hostSide->GetLoadFailure(&reason))) return std::nullopt;
    return static_cast<LoadFailure>(reason);
}

// Returns the data stored at creation, with no thread check.
const ProductChoice& ControlHost::Products() const { return impl_->products; }

std::optional<SavedCatalogUse> ControlHost::SavedCatalog() const {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    com::Bstr savedAt, siteFailure;
    // Only S_OK gives a value; S_FALSE or any failure gives nullopt.
    if (!impl_->hostSide ||
        impl_->hostSide->GetSavedCatalogUse(savedAt.Out(), siteFailure.Out()) != S_OK)
        return std::nullopt;
    return SavedCatalogUse{savedAt.Utf8(), siteFailure.Utf8()};
}

std::optional<ControlHost::KeptDownload> ControlHost::KeptDownloadFile() const {
    TGM_DCHECK_CALLED_ON_VALID_THREAD(impl_->thread);
    com::Bstr path;
    QWORD bytes = 0;
    // As with SavedCatalog, only S_OK counts as a kept download.
    if (!impl_->hostSide || impl_->hostSide->GetKeptDownload(path.Out(), &bytes) != S_OK)
        return std::nullopt;
    return KeptDownload{path.Utf8(), bytes};
}

// Marks a member as a property when it has no method shape. Its params are listed from the method
// shape, otherwise the getter, otherwise the setter, so a read-write property shows its getter's
// params.
std::vector<MemberDescription> ControlHost::Members() const {
    std::vector<MemberDescription> out;
    for (const auto& m : impl_->members) {
        MemberDescription d;
        d.name = m.name;
        d.help = m.help;
        d.property = !m.method.present;
        const Shape& shape = m.method.present ? m.method : m.get.present ? m.get : m.put;
        for (const auto& p : shape.params) d.params.push_back({p.name, p.out});
        out.push_back(std::move(d));
    }
    return out;
}

// Any HRESULT not listed prints as its unsigned 32-bit pattern, such as "error 0x80004004" for
// E_ABORT.
std::string DescribeHresult(std::int32_t hr) {
    switch (hr) {
        case S_OK:
            return "done";
        case S_FALSE:
            return "the control did not do it (S_FALSE)";
        case E_NOTIMPL:
            // One text covers two causes, because the control answers both a refused page address
            // and an unimplemented member with E_NOTIMPL.
            return "refused: the page address may not drive the control, or the member is not "
                   "implemented (E_NOTIMPL)";
        case E_FAIL:
            return "failed (E_FAIL)";
        case E_OUTOFMEMORY:
            return "out of memory (E_OUTOFMEMORY)";
        case REGDB_E_CLASSNOTREG:
            return "the class is not registered (REGDB_E_CLASSNOTREG); run `tgm register`";
        case CO_E_CLASSSTRING:
            return "no class is registered under that name (CO_E_CLASSSTRING); run `tgm register`";
        case CO_E_DLLNOTFOUND:
            return "the registered module cannot be loaded (CO_E_DLLNOTFOUND); was it moved? run "
                   "`tgm register` again";
        case CO_E_ERRORINDLL:
            return "the registered module is not a control module (CO_E_ERRORINDLL)";
        case CO_E_NOTINITIALIZED:
            return "the component services are not initialised (CO_E_NOTINITIALIZED)";
        case E_NOINTERFACE:
            return "the object does not offer that interface (E_NOINTERFACE)";
        default:
            return text::Format("error 0x%08X", static_cast<unsigned>(hr));
    }
}

}  // namespace tgm::hosting
