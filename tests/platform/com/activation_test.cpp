// Creating objects through the registry: a server module built beside this test, registered
// into a registry folder of its own; unregistered classes and broken modules; type libraries.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/base/unique_module.h"
#include "platform/com/activation.h"
#include "platform/com/module.h"
#include "platform/com/property_bag.h"
#include "platform/com/reg_util.h"
#include "platform/com/registration.h"
#include "platform/com/type_library.h"
#include "testing/built_paths.h"
#include "testing/temp_dir.h"
#include "tests/platform/com/module_tool.h"

namespace tgm {
namespace {

using com::ComPtr;

// kThing, its type library kThingLib and its interface kThingIface are what the test server
// registers; kOther is a class the server does not implement, used to reach each failure.
constexpr CLSID kThing = com::GuidLiteral("{5B1C2D3E-0001-4A5B-8C9D-0E1F2A3B4C5D}");
constexpr GUID kThingLib = com::GuidLiteral("{5B1C2D3E-0002-4A5B-8C9D-0E1F2A3B4C5D}");
constexpr IID kThingIface = com::GuidLiteral("{5B1C2D3E-0003-4A5B-8C9D-0E1F2A3B4C5D}");
constexpr CLSID kOther = com::GuidLiteral("{5B1C2D3E-0009-4A5B-8C9D-0E1F2A3B4C5D}");

// Reads a string value under HKEY_CLASSES_ROOT, the key's default value when name is null, and
// returns "<missing>" when the read fails, so a failed expectation shows that the value was
// absent.
std::string Default(const std::string& key, const char* name = nullptr) {
    std::string value;
    return com::detail::ReadRegString(HKEY_CLASSES_ROOT, key, name, &value) ? value : "<missing>";
}

class Activation : public ::testing::Test {
  protected:
    // Each test runs in a single-threaded apartment entered here and left in TearDown; a test that
    // enters again must balance its own calls.
    void SetUp() override { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Runs the named export of the built test server and returns its HRESULT.
    static HRESULT CallExport(const char* name) {
        return test::RunModuleExport(test::built::kTestComServer, name);
    }
    static HRESULT RegisterThing() { return CallExport("DllRegisterServer"); }

    // A class whose InprocServer32 names path.
    void RegisterPath(REFCLSID clsid, const std::string& path) {
        // An ASSERT in a void helper ends only the helper, so after a failed write the test goes
        // on and fails at its next check.
        ASSERT_EQ(com::detail::WriteRegString(
                      HKEY_CLASSES_ROOT, "CLSID\\" + com::FormatGuid(clsid) + "\\InprocServer32",
                      nullptr, path),
                  ERROR_SUCCESS);
    }

    // Gives each test its own registry folder for the lifetime of the fixture.
    test::ScopedRegistryDir registry;
};

TEST_F(Activation, RegisteredServerCreatesItsClassByClsidAndProgId) {
    ASSERT_EQ(RegisterThing(), S_OK);
    EXPECT_EQ(Default("CLSID\\" + com::FormatGuid(kThing)), "Thing Object");
    EXPECT_EQ(Default("CLSID\\" + com::FormatGuid(kThing) + "\\InprocServer32", "ThreadingModel"),
              "apartment");
    // The module names its own full path.
    std::string path = Default("CLSID\\" + com::FormatGuid(kThing) + "\\InprocServer32");
    // A path that contains a slash is loaded as given, not looked up on a search path.
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("tgm_test_com_server"), std::string::npos);

    ComPtr<IPersist> thing;
    ASSERT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IPersist, thing.OutVoid()), S_OK);
    CLSID got{};
    thing->GetClassID(&got);
    EXPECT_EQ(got, kThing);
    EXPECT_EQ(OleRun(thing.get()), S_OK);

    // Both ProgIDs lead to the class; the version-independent one through CurVer.
    for (const char16_t* progId : {u"Test.Thing", u"Test.Thing.1", u"test.thing"}) {
        CLSID fromProgId{};
        EXPECT_EQ(CLSIDFromProgID(progId, &fromProgId), S_OK);
        EXPECT_EQ(fromProgId, kThing);
    }
    CLSID none{};
    // A name that is not registered gives CO_E_CLASSSTRING, not a class-not-registered code.
    EXPECT_EQ(CLSIDFromProgID(u"Test.Nothing", &none), CO_E_CLASSSTRING);

    ComPtr<IUnknown> aggregated;
    // The created object stands in as a controlling unknown, and the server refuses it with
    // CLASS_E_NOAGGREGATION.
    ComPtr<IUnknown> outer(thing.get());
    EXPECT_EQ(CoCreateInstance(kThing, outer.get(), CLSCTX_ALL, IID_IUnknown, aggregated.OutVoid()),
              CLASS_E_NOAGGREGATION);
    // The class lacks IDispatch, so creation fails with E_NOINTERFACE and the out pointer is left
    // null.
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IDispatch, aggregated.OutVoid()),
              E_NOINTERFACE);
    EXPECT_FALSE(aggregated);
}

// Climbs the failure ladder one registration at a time: nothing registered, a missing file, a file
// that is no shared library, the module without the exports, then the real server asked for a
// class it does not serve.
TEST_F(Activation, ClassesThatCannotBeCreatedGiveClearCodes) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);

    RegisterPath(kOther, "/nonexistent/libnothing.so");
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              CO_E_DLLNOTFOUND);

    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir / "garbage.so", "not a shared library"));
    RegisterPath(kOther, (dir / "garbage.so").string());
    // A file that exists but will not load gives the same CO_E_DLLNOTFOUND as a missing one.
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              CO_E_DLLNOTFOUND);

    RegisterPath(kOther, test::built::kNoExportModule);
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              CO_E_ERRORINDLL);

    // The module answers only for its own class.
    RegisterPath(kOther, test::built::kTestComServer);
    EXPECT_EQ(CoCreateInstance(kOther, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              CLASS_E_CLASSNOTAVAILABLE);
    // Only InprocServer32 is written, so asking for a local server alone finds no registration.
    EXPECT_EQ(
        CoCreateInstance(kOther, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.OutVoid()),
        REGDB_E_CLASSNOTREG);
    // The same pointer went through every failed call, and none of them left an object in it.
    EXPECT_FALSE(object);
}

TEST_F(Activation, ThreadsMustInitialiseAndCountTheirCalls) {
    // SetUp already entered this mode, so a second entry answers S_FALSE but still counts and
    // needs its own CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_SPEED_OVER_MEMORY),
              S_FALSE);
    // A request for another mode is refused with RPC_E_CHANGED_MODE and counts nothing, which is
    // why only one CoUninitialize follows.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();  // the S_FALSE call's

    ASSERT_EQ(RegisterThing(), S_OK);
    HRESULT uninitialised = S_OK, afterInit = E_FAIL;
    // A new thread does not inherit the test thread's apartment: creation fails until the worker
    // enters an apartment itself.
    std::thread worker([&] {
        ComPtr<IUnknown> object;
        uninitialised =
            CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid());
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        afterInit = CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid());
        // Released while the worker's apartment is still open, before CoUninitialize ends it.
        object.Reset();
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(uninitialised, CO_E_NOTINITIALIZED);
    EXPECT_EQ(afterInit, S_OK);
}

// A process has one runtime: a server module sees the apartment its host entered, and the host
// sees the module's last error and error information; the host's own objects go in and out.
TEST_F(Activation, ServerModulesShareTheHostsRuntime) {
    ASSERT_EQ(RegisterThing(), S_OK);
    ComPtr<IPersistPropertyBag> thing;
    ASSERT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistPropertyBag,
                               thing.OutVoid()),
              S_OK);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(com::CreatePropertyBag(bag.Out()), S_OK);
    // A log owned by the host and handed into the module, where the module records its failure.
    ComPtr<com::ErrorLog> log = com::ErrorLog::Create();
    // Both are cleared first, so the values checked after Load come from that call alone.
    SetLastError(0);
    SetErrorInfo(0, nullptr);
    // With the bag empty, Load fails, and the module's failure reaches the host three ways: the
    // thread's last error, the thread's error information and the host's log.
    EXPECT_EQ(thing->Load(bag.get(), log.get()), E_INVALIDARG);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
    com::Bstr description;
    ASSERT_EQ(info->GetDescription(description.Out()), S_OK);
    EXPECT_EQ(com::Utf8OfBstr(description.get()), "no name");
    ASSERT_EQ(log->Entries().size(), 1u);
    EXPECT_EQ(log->Entries()[0].property, u"name");
    EXPECT_EQ(log->Entries()[0].scode, E_INVALIDARG);

    com::Variant name = com::Variant::Utf8("x");
    ASSERT_EQ(bag->Write(u"name", &name), S_OK);
    // Once name is present, Load succeeds and adds nothing to the log, which still holds the
    // single earlier entry.
    EXPECT_EQ(thing->Load(bag.get(), log.get()), S_OK);
    EXPECT_EQ(log->Entries().size(), 1u);
}

TEST_F(Activation, UnusedModulesUnloadOnlyWhenNothingOfThemLives) {
    ASSERT_EQ(RegisterThing(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.OutVoid()),
              S_OK);
    ComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.OutVoid()), S_OK);
    // The lock keeps the module counted as in use after the factory itself is released.
    factory->LockServer(TRUE);
    factory.Reset();

    auto loaded = [] {
        // RTLD_NOLOAD returns a handle only when the module is already loaded, and never loads it.
        return UniqueModule(dlopen(test::built::kTestComServer, RTLD_NOW | RTLD_NOLOAD)) != nullptr;
    };
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded());  // an object and a lock
    object.Reset();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(loaded());  // the lock
    // The first factory is gone, so a fresh one is fetched to undo the lock.
    ASSERT_EQ(CoGetClassObject(kThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.OutVoid()),
              S_OK);
    factory->LockServer(FALSE);
    factory.Reset();
    CoFreeUnusedLibraries();
    // No object, lock or factory remains, so only now does CoFreeUnusedLibraries unload the
    // module.
    EXPECT_FALSE(loaded());
    // And it loads again on demand.
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()), S_OK);
}

TEST_F(Activation, UnregisteringRemovesOnlyTheClassOwnKeys) {
    ASSERT_EQ(RegisterThing(), S_OK);
    // A neighbour class and a ProgID that names another class.
    RegisterPath(kOther, "/opt/other.so");
    ASSERT_EQ(com::RegisterAppId(kOther, "Other", "Other.DLL"), S_OK);

    EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);
    // A second run finds nothing to remove and is no failure.
    EXPECT_EQ(CallExport("DllUnregisterServer"), S_OK);

    // The class key and both ProgIDs are gone, while the neighbour's entries checked next are
    // intact.
    EXPECT_FALSE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + com::FormatGuid(kThing)));
    EXPECT_FALSE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "Test.Thing"));
    EXPECT_FALSE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "Test.Thing.1"));
    EXPECT_EQ(Default("CLSID\\" + com::FormatGuid(kOther) + "\\InprocServer32"), "/opt/other.so");
    EXPECT_EQ(Default("AppID\\Other.DLL", "AppID"), com::FormatGuid(kOther));

    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(kThing, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid()),
              REGDB_E_CLASSNOTREG);

    EXPECT_EQ(com::UnregisterAppId(kOther, "Other.DLL"), S_OK);
    EXPECT_FALSE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "AppID\\Other.DLL"));
    // Only the named AppID entry goes; the parent AppID key stays for other entries.
    EXPECT_TRUE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "AppID"));
}

TEST_F(Activation, TypeLibraryRegistersLoadsAndUnregisters) {
    std::u16string path = text::Utf8ToUtf16(test::built::kTestComServer);
    ComPtr<ITypeLib> lib;
    // Nothing is registered yet, so the load by GUID fails; LoadTypeLib then reads the library
    // from the server module's file.
    EXPECT_EQ(LoadRegTypeLib(kThingLib, 1, 0, 0, lib.Out()), TYPE_E_LIBNOTREGISTERED);
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.Out()), S_OK);
    // Registration writes the TypeLib and Interface keys checked below; the third argument is the
    // help folder.
    ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), u"/usr/share/doc"), S_OK);

    // Major 1 and minor 0 give the version subkey name 1.0.
    std::string version = "TypeLib\\" + com::FormatGuid(kThingLib) + "\\1.0";
    EXPECT_EQ(Default(version), "Thing 1.0 Type Library");
    EXPECT_EQ(Default(version + "\\FLAGS"), "0");
    EXPECT_EQ(Default("Interface\\" + com::FormatGuid(kThingIface)), "IThing");
    // The interface key points back to its library by GUID.
    EXPECT_EQ(Default("Interface\\" + com::FormatGuid(kThingIface) + "\\TypeLib"),
              com::FormatGuid(kThingLib));

    ComPtr<ITypeLib> again;
    // Locale 0x409 still finds this registration, while major version 2 below does not.
    ASSERT_EQ(LoadRegTypeLib(kThingLib, 1, 0, 0x409, again.Out()), S_OK);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(again->GetTypeInfoOfGuid(kThingIface, info.Out()), S_OK);
    com::Bstr name, doc;
    // Member id 1 of the interface gives the name and doc string declared in the library.
    ASSERT_EQ(info->GetDocumentation(1, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Utf8(), "Ping");
    EXPECT_EQ(doc.Utf8(), "method Ping");
    EXPECT_EQ(LoadRegTypeLib(kThingLib, 2, 0, 0, again.Out()), TYPE_E_LIBNOTREGISTERED);

    ASSERT_EQ(UnRegisterTypeLib(kThingLib, 1, 0, 0, SYS_WIN64), S_OK);
    EXPECT_FALSE(
        com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" + com::FormatGuid(kThingLib)));
    EXPECT_FALSE(
        com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "Interface\\" + com::FormatGuid(kThingIface)));
    EXPECT_TRUE(com::detail::RegKeyExists(HKEY_CLASSES_ROOT, "TypeLib"));
    // Unlike DllUnregisterServer, a second unregistration of the library is reported as a failure.
    EXPECT_EQ(UnRegisterTypeLib(kThingLib, 1, 0, 0, SYS_WIN64), TYPE_E_LIBNOTREGISTERED);

    // The module that failed activation with CO_E_ERRORINDLL cannot be loaded as a type library
    // either.
    EXPECT_EQ(LoadTypeLib(text::Utf8ToUtf16(test::built::kNoExportModule).c_str(), lib.Out()),
              TYPE_E_CANTLOADLIBRARY);
}

}  // namespace
}  // namespace tgm
