// IDispatch::Invoke of a loaded control with fuzzed DISPIDs, flags, argument counts, named
// arguments and VARIANT types and values, on an allowed page and on a refused one. No call may
// crash or leak, and every result is one that Invoke documents: the member's own success codes,
// its failures as DISP_E_EXCEPTION (E_NOTIMPL, E_FAIL, E_OUTOFMEMORY), or a dispatch error that
// matches what was wrong with the call.

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tests/control/control_fixture.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;

namespace {

const char kDeniedPage[] = "http://games.example.net/play.html";

struct World {
    test::ScopedRegistryDir registry;
    test::ControlWorld site;
    std::unique_ptr<test::Control> control;
};

World& TheWorld() {
    static World* world = [] {
        auto* w = new World;
        w->site.SetCatalog({{"sample", w->site.server().Url("/missing-setup.exe"), "100"},
                            {"arcade", w->site.server().Url("/arcade.exe"), "", "", true}});
        w->control = std::make_unique<test::Control>();
        FUZZ_CHECK(w->control->Load("testprod") == S_OK, "the control loads");
        return w;
    }();
    return *world;
}

// The arguments of one call and what they point to, freed after the call.
class Arguments {
  public:
    Arguments() = default;
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        for (VARIANT& v : values_) {
            if ((v.vt & VT_BYREF) || !Owned(v.vt)) v.vt = VT_EMPTY;  // nothing of its own
            VariantClear(&v);
        }
        // By reference, the callee may have put a new text or value in a slot.
        for (Slot& slot : slots_) {
            if (slot.kind == VT_BSTR) SysFreeString(slot.value.bstrVal);
            if (slot.kind == VT_VARIANT) VariantClear(&slot.value);
        }
    }

    void Add(FuzzedDataProvider& in, IDispatch* object) {
        static const VARTYPE kTypes[] = {VT_EMPTY,   VT_NULL, VT_I2,       VT_I4,      VT_R8,
                                         VT_BSTR,    VT_BSTR, VT_DISPATCH, VT_ERROR,   VT_BOOL,
                                         VT_UNKNOWN, VT_UI4,  VT_HRESULT,  VT_VARIANT, VT_VOID};
        VARIANT v;
        VariantInit(&v);
        VARTYPE vt = in.ConsumeBool() ? in.PickValueInArray(kTypes) : in.ConsumeIntegral<VARTYPE>();
        if (in.ConsumeIntegralInRange(0, 3) == 0) vt |= VT_BYREF;
        v.vt = vt;
        if (vt & VT_BYREF) {
            // Every reference points at a zeroed slot big enough for any value: a null text, a
            // null pointer, zero, or (for VT_VARIANT) an empty VARIANT.
            slots_.emplace_back();
            Slot& slot = slots_.back();
            VariantInit(&slot.value);
            slot.kind = vt & VT_TYPEMASK;
            v.byref = slot.kind == VT_VARIANT ? static_cast<void*>(&slot.value)
                                              : static_cast<void*>(&slot.value.lVal);
            values_.push_back(v);
            return;
        }
        switch (vt) {
            case VT_I2:
                v.iVal = in.ConsumeIntegral<SHORT>();
                break;
            case VT_I4:
            case VT_HRESULT:
            case VT_ERROR:
                v.lVal = in.ConsumeIntegral<LONG>();
                break;
            case VT_UI4:
                v.ulVal = in.ConsumeIntegral<ULONG>();
                break;
            case VT_R8:
                v.dblVal = in.ConsumeFloatingPoint<double>();
                break;
            case VT_BOOL:
                v.boolVal = in.ConsumeIntegral<VARIANT_BOOL>();
                break;
            case VT_BSTR:
                if (in.ConsumeIntegralInRange(0, 7) != 0) {  // else a null BSTR
                    com::Variant text = com::Variant::Utf8(in.ConsumeRandomLengthString(1500));
                    v.bstrVal = text.bstrVal;
                    text.vt = VT_EMPTY;
                }
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (in.ConsumeBool()) {
                    object->AddRef();
                    v.pdispVal = object;
                }
                break;
            default:
                break;  // the value of any other type stays zero
        }
        values_.push_back(v);
    }

    std::vector<VARIANT>& values() { return values_; }

  private:
    struct Slot {
        VARIANT value;
        VARTYPE kind = VT_EMPTY;
    };
    static bool Owned(VARTYPE vt) {
        switch (vt) {
            case VT_EMPTY:
            case VT_NULL:
            case VT_I2:
            case VT_I4:
            case VT_R8:
            case VT_BSTR:
            case VT_DISPATCH:
            case VT_ERROR:
            case VT_BOOL:
            case VT_UNKNOWN:
            case VT_UI4:
                return true;
            default:
                return false;
        }
    }

    std::vector<VARIANT> values_;
    std::deque<Slot> slots_;  // never moves what a reference points at
};

bool DocumentedFailure(HRESULT scode) {
    return scode == E_NOTIMPL || scode == E_FAIL || scode == E_OUTOFMEMORY;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The store and the log on a memory file system when there is one: writes are synced.
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    TheWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& world = TheWorld();
    test::Control& control = *world.control;
    FuzzedDataProvider in(data, size);

    control.site().SetUrl(in.ConsumeIntegralInRange(0, 7) == 0 ? kDeniedPage : test::AllowedPage());
    const DISPID id =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<DISPID>(-5, 31) : in.ConsumeIntegral<DISPID>();
    static const WORD kFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET,
                                  DISPATCH_METHOD | DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT,
                                  DISPATCH_PROPERTYPUTREF};
    const WORD flags = in.ConsumeBool() ? in.PickValueInArray(kFlags) : in.ConsumeIntegral<WORD>();
    const bool otherInterface = in.ConsumeIntegralInRange(0, 15) == 0;

    Arguments arguments;
    const UINT count = in.ConsumeIntegralInRange<UINT>(0, 5);
    for (UINT i = 0; i < count; ++i) arguments.Add(in, control.get());
    std::vector<DISPID> named(in.ConsumeIntegralInRange<UINT>(0, 2));
    for (DISPID& n : named)
        n = in.ConsumeBool() ? DISPID_PROPERTYPUT : in.ConsumeIntegralInRange<DISPID>(-2, 4);

    DISPPARAMS params{arguments.values().data(), named.data(), count,
                      static_cast<UINT>(named.size())};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    UINT argErr = 0xFFFFFFFF;
    const bool wantResult = in.ConsumeBool(), wantExcep = in.ConsumeBool();
    const HRESULT hr = control.get()->Invoke(
        id, otherInterface ? IID_IDispatch : IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
        wantResult ? &result : nullptr, wantExcep ? &excep : nullptr, &argErr);
    VariantClear(&result);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);

    if (otherInterface) {
        FUZZ_CHECK(hr == DISP_E_UNKNOWNINTERFACE, "an interface other than IID_NULL");
    } else if (named.size() > count) {
        FUZZ_CHECK(hr == E_INVALIDARG, "more named arguments than arguments");
    } else if (hr == DISP_E_EXCEPTION) {
        FUZZ_CHECK(!wantExcep || DocumentedFailure(excep.scode), "a member's documented failure");
    } else if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW ||
               hr == DISP_E_PARAMNOTOPTIONAL) {
        FUZZ_CHECK(argErr < count, "the argument at fault is named");
    } else {
        FUZZ_CHECK(hr == S_OK || hr == S_FALSE || hr == E_OUTOFMEMORY ||
                       hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT ||
                       hr == DISP_E_PARAMNOTFOUND,
                   "a documented result");
    }

    // Events the call queued are delivered now, as the page's thread would.
    control.Pump();
    control.sink().Clear();
    // A call that changed the product leaves the next input a control that is loaded again.
    if (id == DISPID_productid && (flags & DISPATCH_PROPERTYPUT)) control.PutProductId("testprod");
    return 0;
}
