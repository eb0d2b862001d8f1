// The module as a server: registration and unregistration, creation by both ProgIDs, class
// factory and unload rules, broken registrations, and the process-wide settings that all
// controls of a process share.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "config/registry_functions.h"
#include "platform/base/text.h"
#include "platform/base/unique_module.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "testing/built_paths.h"
#include "tests/control/control_fixture.h"

namespace tgm::test {
namespace {

// Both paths are relative to HKEY_CLASSES_ROOT. They are the class and AppID keys that the
// module's registration writes and its unregistration must remove. Keys under other identifiers,
// written below, must stay.
constexpr const char* kClassKey = "CLSID\\{CC32D4D8-2A0B-4CEB-B105-C9B968379105}";
constexpr const char* kAppIdKey = "AppID\\{F5F3F799-0BCD-4365-8DD1-61FDF4478FC8}";

// The key is only opened, never read, so a present key with no values counts as existing. Any open
// failure, not just a missing key, counts as absent.
bool KeyExists(const std::string& path) {
    registry::UniqueKey key;
    return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// An empty value name reads the key's default value, as the checks of the class's display name use
// it.
std::string ClassesText(const std::string& path, const std::string& name) {
    return ReadRegistryString(path, name, HKEY_CLASSES_ROOT);
}

// The ProgID lookup's failure is returned unchanged, before any creation is tried. This lets a
// caller tell CO_E_CLASSSTRING, an unknown ProgID, apart from CoCreateInstance's own errors such
// as REGDB_E_CLASSNOTREG.
HRESULT CreateByProgId(const char* progId, IUnknown** object) {
    CLSID clsid{};
    const std::u16string wide = text::Utf8ToUtf16(progId);
    HRESULT hr = CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(object));
}

// RTLD_NOLOAD returns a handle only if the module is already loaded, so the probe never loads it
// itself. E_FAIL means the module is not loaded or lacks the export, which no assertion here
// expects.
HRESULT ModuleCanUnload() {
    const UniqueModule module(dlopen(built::kControlModule, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD));
    if (!module) return E_FAIL;
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module.get(), "DllCanUnloadNow"));
    return canUnload ? canUnload() : E_FAIL;
}

// The constructor body runs after `world` is built, and the destructor body runs before `world` is
// torn down. COM is therefore initialized for this thread only around each test's body.
class ModuleTest : public ::testing::Test {
  protected:
    ModuleTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ModuleTest() override { CoUninitialize(); }
    ControlWorld world;
};

// The checks start without registering anything, so they rely on the fixture's world having
// registered the built module already.
TEST_F(ModuleTest, RegistrationWritesTheClassAndUnregistrationOnlyItsOwn) {
    // Resolving the path first is needed because InprocServer32 is compared as an exact string
    // against the canonical path.
    const std::string path = std::filesystem::canonical(built::kControlModule).string();
    EXPECT_EQ(ClassesText(kClassKey, ""), "CGameManagerCtrl Object");
    EXPECT_EQ(ClassesText(kClassKey, "AppID"), "{F5F3F799-0BCD-4365-8DD1-61FDF4478FC8}");
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\InprocServer32", ""), path);
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\InprocServer32", "ThreadingModel"),
              "apartment");
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\ProgID", ""),
              "TambleGameManager.GameManagerCtrl.1");
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\VersionIndependentProgID", ""),
              "TambleGameManager.GameManagerCtrl");
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\TypeLib", ""),
              "{F5F3F799-0BCD-4365-8DD1-61FDF4478FC8}");
    EXPECT_TRUE(KeyExists(std::string(kClassKey) + "\\Programmable"));
    EXPECT_EQ(ClassesText(kAppIdKey, ""), "TambleGameManager");
    EXPECT_EQ(ClassesText("AppID\\TambleGameManager.DLL", "AppID"),
              "{F5F3F799-0BCD-4365-8DD1-61FDF4478FC8}");
    EXPECT_EQ(ClassesText("TambleGameManager.GameManagerCtrl", ""), "CGameManagerCtrl Object");
    EXPECT_EQ(ClassesText("TambleGameManager.GameManagerCtrl\\CurVer", ""),
              "TambleGameManager.GameManagerCtrl.1");
    EXPECT_EQ(ClassesText("TambleGameManager.GameManagerCtrl.1\\CLSID", ""),
              "{CC32D4D8-2A0B-4CEB-B105-C9B968379105}");
    com::ComPtr<ITypeLib> library;
    // Version 1.0 with locale 1033 must resolve, which proves the type library was registered
    // alongside the class.
    EXPECT_EQ(LoadRegTypeLib(LIBID_TambleGameManagerLib, 1, 0, 1033, library.Out()), S_OK);

    // Both ProgIDs give the same class.
    for (const char* progId :
         {"TambleGameManager.GameManagerCtrl", "TambleGameManager.GameManagerCtrl.1"}) {
        com::ComPtr<IUnknown> object;
        ASSERT_EQ(CreateByProgId(progId, object.Out()), S_OK) << progId;
        com::ComPtr<IPersist> persist;
        // Creation through each ProgID is checked by the class identifier the object reports, not
        // by the ProgID used.
        ASSERT_EQ(object.As(IID_IPersist, &persist), S_OK);
        CLSID clsid{};
        EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_GameManagerCtrl);
    }

    // Another class's entries beside ours survive our unregistration.
    WriteRegistryString("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "",
                        "/x.so", HKEY_CLASSES_ROOT);
    // These foreign entries sit beside ours before unregistering, so an unregistration that
    // deleted too broadly would remove them and fail the two checks below.
    WriteRegistryString("AppID\\{11111111-2222-3333-4444-555555555555}", "", "Other",
                        HKEY_CLASSES_ROOT);
    EXPECT_EQ(ControlWorld::UnregisterModule(built::kControlModule), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(kAppIdKey));
    EXPECT_FALSE(KeyExists("AppID\\TambleGameManager.DLL"));
    EXPECT_FALSE(KeyExists("TambleGameManager.GameManagerCtrl"));
    EXPECT_FALSE(KeyExists("TambleGameManager.GameManagerCtrl.1"));
    // The type library's registration goes with the class's.
    EXPECT_NE(LoadRegTypeLib(LIBID_TambleGameManagerLib, 1, 0, 1033, library.Out()), S_OK);
    EXPECT_EQ(ClassesText("CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", ""),
              "/x.so");
    EXPECT_EQ(ClassesText("AppID\\{11111111-2222-3333-4444-555555555555}", ""), "Other");

    // Unregistered: a clear failure for the ProgID and for the class identifier.
    com::ComPtr<IUnknown> object;
    // The ProgID fails at lookup. The class identifier fails as unregistered, and the out pointer
    // stays empty.
    EXPECT_EQ(CreateByProgId("TambleGameManager.GameManagerCtrl", object.Out()), CO_E_CLASSSTRING);
    EXPECT_EQ(CoCreateInstance(CLSID_GameManagerCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               object.OutVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(object);
    // Unregistering twice is no failure.
    EXPECT_EQ(ControlWorld::UnregisterModule(built::kControlModule), S_OK);
}

// Registering the copy points InprocServer32 at a path holding spaces. Creation then has to load
// the library through that path.
TEST_F(ModuleTest, ModulePathWithSpaces) {
    const std::filesystem::path folder = world.work() / "Program Files" / "Tamble Game Manager";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / "libTambleGameManager.so";
    std::filesystem::copy_file(built::kControlModule, copy);
    ASSERT_EQ(ControlWorld::RegisterModule(copy.string()), S_OK);
    EXPECT_EQ(ClassesText(std::string(kClassKey) + "\\InprocServer32", ""), copy.string());
    com::ComPtr<IUnknown> object;
    ASSERT_EQ(CreateByProgId("TambleGameManager.GameManagerCtrl", object.Out()), S_OK);
    com::ComPtr<IGameManagerCtrl> ctrl;
    EXPECT_EQ(object.As(IID_IGameManagerCtrl, &ctrl), S_OK);
}

TEST_F(ModuleTest, BrokenRegistrationsFailClearly) {
    // A module path that names no library, and one that names a file that is not a library.
    const std::string server = std::string(kClassKey) + "\\InprocServer32";
    // The two broken paths are a missing file and a plain text file. Both must fail creation with
    // the same CO_E_DLLNOTFOUND rather than crash or create.
    const std::filesystem::path text = world.work() / "not-a-library.so";
    WriteFile(text, "just text\n");
    for (const std::string& path : {(world.work() / "missing.so").string(), text.string()}) {
        SCOPED_TRACE(path);
        WriteRegistryString(server, "", path, HKEY_CLASSES_ROOT);
        com::ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(CLSID_GameManagerCtrl, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IUnknown, object.OutVoid()),
                  CO_E_DLLNOTFOUND);
        EXPECT_FALSE(object);
    }
    // The module's factory knows only its own class.
    const UniqueModule module(dlopen(built::kControlModule, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(module, nullptr);
    auto getClassObject =
        reinterpret_cast<com::DllGetClassObjectFn>(dlsym(module.get(), "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    com::ComPtr<IClassFactory> factory;
    // IID_IDispatch stands here for any class identifier that is not the module's own.
    EXPECT_EQ(getClassObject(IID_IDispatch, IID_IClassFactory, factory.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(getClassObject(CLSID_GameManagerCtrl, IID_IClassFactory, factory.OutVoid()), S_OK);
    com::ComPtr<IUnknown> object;
    com::ComPtr<IUnknown> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.OutVoid()), S_OK);
    // Aggregation is refused even with a valid outer object. Asking for an interface the object
    // lacks gives E_NOINTERFACE.
    EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IUnknown, object.OutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, object.OutVoid()), E_NOINTERFACE);
}

// DllCanUnloadNow answers S_FALSE while any object or any server lock lives, and S_OK only when
// both counts are zero.
TEST_F(ModuleTest, CanUnloadOnlyWhenNoObjectOrLockLives) {
    EXPECT_EQ(ModuleCanUnload(), S_OK);
    {
        Control control;
        EXPECT_EQ(ModuleCanUnload(), S_FALSE);
        // Release drops the object before the scope ends, so the check right after it sees zero
        // objects.
        control.Release();
        EXPECT_EQ(ModuleCanUnload(), S_OK);
    }
    com::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_GameManagerCtrl, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.OutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // Dropping the factory leaves only the lock, so S_FALSE below comes from the lock alone.
    factory.Reset();
    EXPECT_EQ(ModuleCanUnload(), S_FALSE);
    // A fresh factory is fetched only to call LockServer(FALSE). The lock belongs to the module,
    // not to the factory object that took it.
    ASSERT_EQ(CoGetClassObject(CLSID_GameManagerCtrl, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.OutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(ModuleCanUnload(), S_OK);
}

// While any control lives, controls of the process share one set of process-wide settings. Each
// control still keeps its own loaded catalog.
TEST_F(ModuleTest, ControlsOfAProcessShareSettingsUntilTheLastGoes) {
    world.SetCatalog({{"a", "http://x/a.exe"}});
    com::Variant v;
    {
        Control first;
        ASSERT_EQ(first.Load("testprod"), S_OK);
        Control second;
        // Each control keeps the catalog its own load gave it: the second control's load
        // changes nothing the first one sees.
        world.SetCatalog({{"a", "http://x/a.exe"}, {"b", "http://x/b.exe"}});
        ASSERT_EQ(second.PutProductId("testprod"), S_OK);
        ASSERT_EQ(first.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
        EXPECT_EQ(Text(v), "a");
        first.Release();
        ASSERT_EQ(second.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
        EXPECT_EQ(Text(v), "a;b");
    }
    // After the last control went, a new one starts from fresh, empty settings.
    Control fresh;
    ASSERT_EQ(fresh.Call(DISPID_GetAvailableGames, {}, &v), S_OK);
    EXPECT_EQ(Text(v), "");
    ASSERT_EQ(fresh.Call(DISPID_GetInstalledGames, {}, &v), S_OK);
    EXPECT_EQ(Text(v), "");
}

TEST_F(ModuleTest, ARunningGameKeepsTheModuleLoadedAfterTheLastControlGoes) {
    const std::filesystem::path release = world.work() / "release";
    const std::filesystem::path done = world.work() / "done";
    world.SetCatalog({{"waiting", "http://x/w.exe"}});
    // The game polls for `release` every 0.05 s, at most 1200 times, so it ends on its own after
    // about 60 s if never released.
    world.InstallGameRecord("waiting",
                            "i=0\nwhile [ ! -e '" + release.string() +
                                "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                                "echo done > '" +
                                done.string() + "'\n");
    Control control;
    ASSERT_EQ(control.Load("testprod"), S_OK);
    com::Variant ok;
    ASSERT_EQ(control.Call(DISPID_LaunchGame, {Str("waiting"), Bool(VARIANT_TRUE)}, &ok), S_OK);
    ASSERT_TRUE(control.WaitForEvents("OnGameStart"));
    control.Release();

    // The worker still waits on the game inside the module: a host that frees unused
    // libraries now must not unload it.
    EXPECT_EQ(ModuleCanUnload(), S_FALSE);
    CoFreeUnusedLibraries();
    WriteFile(release, "");
    HRESULT canUnload = S_FALSE;
    // Polling runs up to 600 rounds of 20 ms, about 12 s, for the worker to notice the game's end
    // and free the module.
    for (int round = 0; round < 600 && canUnload != S_OK; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        canUnload = ModuleCanUnload();
    }
    // The file written by the game's last line proves the game ran to its end and was not cut off
    // with its control.
    EXPECT_EQ(ReadFile(done), "done\n");
    // Once the worker has ended, the module may go.
    EXPECT_EQ(canUnload, S_OK);
    CoFreeUnusedLibraries();
}

}  // namespace
}  // namespace tgm::test
