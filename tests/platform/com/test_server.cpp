// A tiny in-process server for the activation tests: one class answering IPersistPropertyBag,
// its type library, and self-registration into HKEY_CLASSES_ROOT.

#include "platform/base/last_error.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/object.h"
#include "platform/com/registration.h"
#include "platform/com/type_library.h"

namespace {

using namespace tgm;

constexpr CLSID kClsid = com::GuidLiteral("{5B1C2D3E-0001-4A5B-8C9D-0E1F2A3B4C5D}");
constexpr GUID kLibid = com::GuidLiteral("{5B1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C5D}");
constexpr IID kIid = com::GuidLiteral("{5B1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C5D}");

class Thing final : public com::Object<IPersistPropertyBag, IID_IPersist, IID_IPersistPropertyBag> {
  public:
    static HRESULT CreateInstance(IUnknown*, REFIID riid, void** object) {
        return com::NewAs<Thing>(riid, object);
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = kClsid;
        return S_OK;
    }
    HRESULT InitNew() override { return S_OK; }
    // Reads "name" from the host's bag into the host's log; works only in the host's apartment,
    // and reports a missing name through the thread's last error and error information.
    HRESULT Load(IPropertyBag* bag, IErrorLog* errorLog) override {
        const HRESULT entered = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(entered)) CoUninitialize();
        if (entered != S_FALSE) return CO_E_NOTINITIALIZED;
        if (!bag) return E_POINTER;
        com::Variant name;
        const HRESULT hr = bag->Read(u"name", &name, errorLog);
        if (FAILED(hr)) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            SetErrorInfo(0, com::NewErrorInfo(kIid, u"Thing", u"no name").get());
        }
        return hr;
    }
    HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

  private:
    com::ModuleObject counted_;
};

const com::InterfaceInfo kThingInterface{
    kIid,           "IThing",       "IThing Interface",
    TKIND_DISPATCH, TYPEFLAG_FDUAL, {{1, INVOKE_FUNC, "Ping", "method Ping", {}}}};
const com::TypeLibraryInfo kLibrary{kLibid, "ThingLib", "Thing 1.0 Type Library", 1,
                                    0,      0,          {&kThingInterface},       {}};

com::ClassRegistration Registration() {
    com::ClassRegistration r;
    r.clsid = kClsid;
    r.description = "Thing Object";
    r.progId = "Test.Thing.1";
    r.versionIndependentProgId = "Test.Thing";
    r.modulePath = com::ModulePathOf(reinterpret_cast<const void*>(&Registration));
    r.threadingModel = "apartment";
    r.typeLib = &kLibid;
    return r;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (clsid != kClsid) {
        if (object) *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return com::ClassFactory<Thing>::Create(riid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return com::CanUnloadNow(); }

extern "C" HRESULT DllRegisterServer() { return com::RegisterServerClass(Registration()); }

extern "C" HRESULT DllUnregisterServer() { return com::UnregisterServerClass(Registration()); }

extern "C" const com::TypeLibraryInfo* DllGetTypeLibraryInfo() { return &kLibrary; }
