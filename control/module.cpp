// The in-process server module: its entry points, its registration, and what exists from the
// module's load (the registered messages and the logger).

#include <string>

#include "control/game_manager_ctrl.h"
#include "logging/logger.h"
#include "operations/messages.h"
#include "platform/base/text.h"
#include "platform/com/module.h"
#include "platform/com/no_throw_hr.h"
#include "platform/com/registration.h"
#include "platform/com/type_library.h"
#include "resources/type_library.h"

#define TGM_EXPORT extern "C" __attribute__((visibility("default")))

namespace tgm {
namespace {

// Before any control exists: the ten message numbers, and the logger (opened by the first
// settings load).
[[maybe_unused]] const bool kModuleStarted = [] {
    Messages();
    Logger();
    return true;
}();

std::string ModulePath() { return com::ModulePathOf(reinterpret_cast<const void*>(&ModulePath)); }

com::ClassRegistration ClassEntry() {
    com::ClassRegistration entry;
    entry.clsid = CLSID_GameManagerCtrl;
    entry.description = kClassDescription;
    entry.progId = kProgId;
    entry.versionIndependentProgId = kVersionIndependentProgId;
    entry.modulePath = ModulePath();
    entry.threadingModel = "apartment";
    entry.typeLib = &LIBID_TambleGameManagerLib;
    entry.appId = &APPID_TambleGameManager;
    entry.programmable = true;
    return entry;
}

HRESULT RegisterTypeLibrary() {
    const std::string path = ModulePath();
    if (path.empty()) return SELFREG_E_TYPELIB;
    com::ComPtr<ITypeLib> library;
    HRESULT hr = com::TypeLibFromInfo(resources::GameManagerTypeLibrary(), library.Out());
    if (FAILED(hr)) return hr;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::u16string widePath = text::Utf8ToUtf16(path);
    const std::u16string wideFolder = text::Utf8ToUtf16(folder);
    return RegisterTypeLib(library.get(), widePath.c_str(), wideFolder.c_str());
}

HRESULT UnregisterServer() {
    HRESULT result = com::UnregisterServerClass(ClassEntry());
    const HRESULT appId = com::UnregisterAppId(APPID_TambleGameManager, kAppIdModuleName);
    if (SUCCEEDED(result)) result = appId;
    const HRESULT typeLib = UnRegisterTypeLib(LIBID_TambleGameManagerLib, kTypeLibMajorVersion,
                                              kTypeLibMinorVersion, kTypeLibLcid, SYS_WIN64);
    // A library that is no longer registered is what unregistration wants.
    if (SUCCEEDED(result) && FAILED(typeLib) && typeLib != TYPE_E_LIBNOTREGISTERED)
        result = typeLib;
    return result;
}

}  // namespace
}  // namespace tgm

using namespace tgm;

// The module's entries: no exception crosses into the host.
TGM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_GameManagerCtrl) return CLASS_E_CLASSNOTAVAILABLE;
    return com::NoThrowHr(
        [&] { return com::ClassFactory<CGameManagerCtrl>::Create(riid, object); });
}

TGM_EXPORT HRESULT DllCanUnloadNow() { return com::CanUnloadNow(); }

TGM_EXPORT HRESULT DllRegisterServer() {
    return com::NoThrowHr([] {
        const com::ClassRegistration entry = ClassEntry();
        if (entry.modulePath.empty()) return SELFREG_E_CLASS;
        HRESULT hr = com::RegisterAppId(APPID_TambleGameManager, kAppIdName, kAppIdModuleName);
        if (FAILED(hr)) return hr;
        hr = com::RegisterServerClass(entry);
        if (FAILED(hr)) return hr;
        return RegisterTypeLibrary();
    });
}

TGM_EXPORT HRESULT DllUnregisterServer() { return com::NoThrowHr(UnregisterServer); }

// The module is its own type library file.
TGM_EXPORT const com::TypeLibraryInfo* DllGetTypeLibraryInfo() {
    return &resources::GameManagerTypeLibrary();
}
