// Connection points: cookies, connection order, refusals, event delivery; property bags.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/connection_point.h"
#include "platform/com/property_bag.h"

namespace tgm {
namespace {

using com::ComPtr;

// The event interface of the container's events point; the notify point carries
// IID_IPropertyNotifySink instead.
constexpr IID kEvents = com::GuidLiteral("{6B000001-0000-4000-8000-000000000001}");

// A sink answering the event interface (or not), recording the calls it gets.
class Sink final : public IDispatch {
  public:
    // answers decides whether QueryInterface hands out the event interface, which is how a point
    // tells a usable sink from one it refuses.
    Sink(std::vector<std::string>* log, std::string name, bool answers = true)
        : log_(log), name_(std::move(name)), answers_(answers) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
        // Checked before anything else, so a throwing sink fails every query, even for IUnknown.
        if (throws) throw std::runtime_error("sink broke");
        if (riid == IID_IUnknown || riid == IID_IDispatch || (answers_ && riid == kEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // The count never frees the object, so refs shows how many references are still outstanding.
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT*,
                   EXCEPINFO* info, UINT*) override {
        EXPECT_EQ(lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(flags, DISPATCH_METHOD);
        std::string args;
        // rgvarg holds the last argument first, so walking it backwards logs the arguments in the
        // order the caller added them.
        for (UINT i = p->cArgs; i-- > 0;)  // natural order
            args += "," + (p->rgvarg[i].vt == VT_BSTR ? com::Utf8OfBstr(p->rgvarg[i].bstrVal)
                                                      : std::to_string(p->rgvarg[i].lVal));
        log_->push_back(name_ + ":" + std::to_string(id) + args);
        // On the chosen id, the sink fills the EXCEPINFO and reports DISP_E_EXCEPTION, the way a
        // failing event handler answers.
        if (failOn == id) {
            info->scode = E_FAIL;
            info->bstrDescription = SysAllocString(u"sink broke");
            return DISP_E_EXCEPTION;
        }
        return S_OK;
    }

    std::atomic<ULONG> refs{0};
    // -99 is no dispid these tests send, so by default the sink never fails.
    DISPID failOn = -99;
    bool throws = false;  // a faulty sink: every QueryInterface throws

  private:
    std::vector<std::string>* log_;
    std::string name_;
    bool answers_;
};

class Container final : public IConnectionPointContainer {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer) {
            *object = static_cast<IConnectionPointContainer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Counts without deleting, so a test can read how many container references are still
    // outstanding.
    ULONG Release() override { return --refs; }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** e) override {
        return com::EnumConnectionPointsOf(points, e);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** p) override {
        return com::FindConnectionPointIn(points, riid, p);
    }

    std::atomic<ULONG> refs{0};
    // Each point is given the container, which it returns from GetConnectionPointContainer.
    com::ConnectionPoint events{this, kEvents};
    com::ConnectionPoint notify{this, IID_IPropertyNotifySink};
    // The order of this array is the order in which EnumConnectionPoints yields the points.
    com::ConnectionPoint* points[2] = {&events, &notify};
};

// Collects the cookies a point reports, releasing each sink the enumerator hands out so the sinks'
// counts stay as the point left them.
std::vector<DWORD> Cookies(IConnectionPoint* point) {
    ComPtr<IEnumConnections> e;
    EXPECT_EQ(point->EnumConnections(e.Out()), S_OK);
    std::vector<DWORD> cookies;
    CONNECTDATA c;
    ULONG n = 0;
    // Next returns something other than S_OK once no connection is left, which ends the loop.
    while (e->Next(1, &c, &n) == S_OK) {
        cookies.push_back(c.dwCookie);
        c.pUnk->Release();
    }
    return cookies;
}

TEST(ConnectionPoint, CookiesStartAtOneAndFreedSlotsAreReused) {
    std::vector<std::string> log;
    Container c;
    Sink a(&log, "a"), b(&log, "b"), d(&log, "d");
    DWORD ca = 0, cb = 0, cd = 0;
    ASSERT_EQ(c.events.Advise(&a, &ca), S_OK);
    ASSERT_EQ(c.events.Advise(&b, &cb), S_OK);
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    EXPECT_EQ(a.refs, 1u);  // the point holds one reference per connection

    ASSERT_EQ(c.events.Unadvise(ca), S_OK);
    EXPECT_EQ(a.refs, 0u);
    // A freed cookie, 0 and a cookie never issued are all turned away alike.
    EXPECT_EQ(c.events.Unadvise(ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(c.events.Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(c.events.Unadvise(42), CONNECT_E_NOCONNECTION);

    ASSERT_EQ(c.events.Advise(&d, &cd), S_OK);
    // d takes cookie 1 back from a, so b keeps 2 and the enumeration lists 1 then 2.
    EXPECT_EQ(cd, 1u);  // the first free slot
    EXPECT_EQ(Cookies(&c.events), (std::vector<DWORD>{1, 2}));
    // The sinks are declared after the container and are destroyed before it, so every connection
    // is dropped while they are still alive.
    c.events.UnadviseAll();
    EXPECT_EQ(b.refs, 0u);
    EXPECT_EQ(d.refs, 0u);
}

TEST(ConnectionPoint, RefusesSinksThatDoNotAnswerTheInterface) {
    std::vector<std::string> log;
    Container c;
    Sink mute(&log, "m", /*answers=*/false);
    DWORD cookie = 7;
    // A sink without the event interface is refused; the cookie is zeroed and the point keeps no
    // reference to the sink.
    EXPECT_EQ(c.events.Advise(&mute, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(mute.refs, 0u);
    // A null sink gives E_POINTER, and neither refusal leaves a connection behind.
    EXPECT_EQ(c.events.Advise(nullptr, &cookie), E_POINTER);
    EXPECT_TRUE(Cookies(&c.events).empty());
}

TEST(ConnectionPoint, ASinkThatThrowsIsRefusedAndThePointStaysUsable) {
    std::vector<std::string> log;
    Container c;
    Sink faulty(&log, "f"), good(&log, "g");
    faulty.throws = true;
    DWORD cookie = 7;
    EXPECT_EQ(c.events.Advise(&faulty, &cookie), E_UNEXPECTED);  // the exception stops here
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(faulty.refs, 0u);
    ASSERT_EQ(c.events.Advise(&good, &cookie), S_OK);  // no slot taken, no lock left held
    // Cookie 1 shows that the refused attempt used up no slot.
    EXPECT_EQ(cookie, 1u);
    EXPECT_EQ(Cookies(&c.events), (std::vector<DWORD>{1}));
    c.events.UnadviseAll();
}

TEST(ConnectionPoint, EventsReachSinksInConnectionOrderUntilOneFails) {
    std::vector<std::string> log;
    Container c;
    Sink a(&log, "a"), b(&log, "b"), d(&log, "d");
    // One variable takes each cookie, because this test disconnects only through UnadviseAll.
    DWORD cookie;
    c.events.Advise(&a, &cookie);
    c.events.Advise(&b, &cookie);
    c.events.Advise(&d, &cookie);

    com::DispArgs args;
    // Added in natural order; the sinks log them back in the same order.
    args.Add(com::Variant::Utf8("chess")).Add(com::Variant::I4(4096)).Add(com::Variant::I4(10000));
    EXPECT_EQ(c.events.InvokeSinks(2, args.get()), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"a:2,chess,4096,10000", "b:2,chess,4096,10000",
                                             "d:2,chess,4096,10000"}));

    log.clear();
    // Only b fails, and only for id 3.
    b.failOn = 3;
    com::DispArgs one;
    one.Add(com::Variant::Utf8("chess"));
    // Delivery stops at b's failure, returns DISP_E_EXCEPTION, and turns the description from b's
    // EXCEPINFO into the thread's error information.
    EXPECT_EQ(c.events.InvokeSinks(3, one.get()), DISP_E_EXCEPTION);
    EXPECT_EQ(log, (std::vector<std::string>{"a:3,chess", "b:3,chess"}));  // d is not called
    ComPtr<IErrorInfo> error;
    ASSERT_EQ(GetErrorInfo(0, error.Out()), S_OK);
    com::Bstr text;
    error->GetDescription(text.Out());
    EXPECT_EQ(text.Utf8(), "sink broke");

    log.clear();
    EXPECT_EQ(c.events.InvokeSinks(4, one.get()), S_OK);  // a later event reaches everyone
    EXPECT_EQ(log.size(), 3u);
    c.events.UnadviseAll();
}

TEST(ConnectionPoint, ContainerFindsAndListsItsPoints) {
    Container c;
    ComPtr<IConnectionPoint> p;
    // The point found by its interface id reports that id and leads back to the same container
    // object.
    ASSERT_EQ(c.FindConnectionPoint(IID_IPropertyNotifySink, p.Out()), S_OK);
    IID iid{};
    p->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IPropertyNotifySink);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(p->GetConnectionPointContainer(back.Out()), S_OK);
    EXPECT_EQ(back.get(), &c);
    // No point carries IDispatch, and the failed lookup also nulls the out pointer.
    EXPECT_EQ(c.FindConnectionPoint(IID_IDispatch, p.Out()), CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(p);

    ComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(c.EnumConnectionPoints(e.Out()), S_OK);
    IConnectionPoint* items[3] = {};
    ULONG n = 0;
    // Asking for three items when only two points exist gives S_FALSE, with n set to the two
    // delivered.
    EXPECT_EQ(e->Next(3, items, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(items[0], &c.events);
    EXPECT_EQ(items[1], &c.notify);
    // Both points handed out are released here, or the container's count could not return to 0.
    items[0]->Release();
    items[1]->Release();
    // The enumerator and the container pointer from the found point are let go before the count is
    // read.
    e.Reset();
    back.Reset();
    EXPECT_EQ(c.refs, 0u);  // every reference the points handed out came back
}

TEST(PropertyBag, ReadsByNameWithConversionAndLogsMissingNames) {
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(com::CreatePropertyBag(bag.Out()), S_OK);
    com::Variant id = com::Variant::Utf8("chess-pack");
    com::Variant width = com::Variant::Utf8("300");
    ASSERT_EQ(bag->Write(u"productid", &id), S_OK);
    ASSERT_EQ(bag->Write(u"Width", &width), S_OK);

    auto log = com::ErrorLog::Create();
    com::Variant out;
    // Stored as productid and read as ProductID: the lookup ignores case.
    ASSERT_EQ(bag->Read(u"ProductID", &out, log.get()), S_OK);  // names ignore case
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_EQ(com::Utf8OfBstr(out.bstrVal), "chess-pack");

    com::Variant number;
    // A type set on the out value asks for a conversion, so "300" becomes 300.
    number.vt = VT_I4;  // asks for a conversion
    ASSERT_EQ(bag->Read(u"width", &number, log.get()), S_OK);
    EXPECT_EQ(number.lVal, 300);

    com::Variant asNumber;
    asNumber.vt = VT_I4;
    // Text that does not parse as a number fails the conversion and is logged under its property
    // name.
    EXPECT_EQ(bag->Read(u"productid", &asNumber, log.get()), DISP_E_TYPEMISMATCH);

    com::Variant missing;
    // An absent property gives E_INVALIDARG, and the out value stays empty.
    EXPECT_EQ(bag->Read(u"height", &missing, log.get()), E_INVALIDARG);
    EXPECT_EQ(missing.vt, VT_EMPTY);
    auto entries = log->Entries();
    // Only the two failures are logged, in the order they happened; the successful reads add
    // nothing.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].property, u"productid");
    EXPECT_EQ(entries[0].scode, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(entries[1].property, u"height");
    EXPECT_EQ(entries[1].scode, E_INVALIDARG);
}

// A caller's error log that does its own work in AddError.
class CallbackLog final : public IErrorLog {
  public:
    // Runs onError inside every AddError and counts the calls.
    explicit CallbackLog(std::function<void()> onError) : onError_(std::move(onError)) {}
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }  // lives on the test's stack
    HRESULT AddError(LPCOLESTR, EXCEPINFO*) override {
        ++calls;
        onError_();
        return S_OK;
    }
    int calls = 0;

  private:
    std::function<void()> onError_;
};

TEST(PropertyBag, TheErrorLogRunsOutsideTheBagAndCannotThrowThroughIt) {
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(com::CreatePropertyBag(bag.Out()), S_OK);
    com::Variant id = com::Variant::Utf8("chess-pack");
    ASSERT_EQ(bag->Write(u"productid", &id), S_OK);

    // A log that reads the bag again to describe the failure (no deadlock on the bag's lock),
    // and logs whose AddError throws: Read still answers for the property it was asked.
    std::string seen;
    // This log reads the bag from inside AddError, while the bag is still answering the failing
    // Read.
    CallbackLog readsBack([&] {
        com::Variant v;
        // A null log is accepted when the read succeeds.
        ASSERT_EQ(bag->Read(u"productid", &v, nullptr), S_OK);
        seen = com::Utf8OfBstr(v.bstrVal);
    });
    CallbackLog outOfMemory([] { throw std::bad_alloc(); });
    CallbackLog broken([] { throw std::runtime_error("log broke"); });
    // For each log, both failing reads keep their own codes and call AddError once each, whether
    // the log returns normally, runs out of memory or throws.
    for (CallbackLog* log : {&readsBack, &outOfMemory, &broken}) {
        com::Variant missing;
        EXPECT_EQ(bag->Read(u"height", &missing, log), E_INVALIDARG);
        EXPECT_EQ(log->calls, 1);
        com::Variant asNumber;
        asNumber.vt = VT_I4;
        EXPECT_EQ(bag->Read(u"productid", &asNumber, log), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(log->calls, 2);
    }
    // Shows that the nested read ran and got the stored value.
    EXPECT_EQ(seen, "chess-pack");
}

}  // namespace
}  // namespace tgm
