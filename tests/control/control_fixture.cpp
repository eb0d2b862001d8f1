/*
 * Builds the world the control's tests run in and drives the control through COM. ControlWorld
 * points the stream, cache and runtime folders into its work folder and registers the control
 * module and any built stream module. It writes the log path, log level and product list URL under
 * the control key, and serves the list and catalog from a local HTTP server. Control creates the
 * control by ProgID, gives it a TestSite carrying the page URL, and connects an EventSink that
 * records each event as a text line. Tests load a product through a property bag, call members
 * through Call, and pump messages until events arrive.
 */
#include "tests/control/control_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "config/registry_functions.h"
#include "platform/base/text.h"
#include "platform/com/property_bag.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "platform/window/window.h"
#include "testing/built_paths.h"

namespace tgm::test {
namespace {

// The control's settings key, and the root under which installed games are recorded. Both are
// written in HKEY_LOCAL_MACHINE.
constexpr const char* kControlKey = "Software\\Quorvane\\TambleGameManager";
constexpr const char* kGamesRoot = "Software\\Quorvane\\Quorvane Online";

// Loads the module and calls a no-argument export. A load failure is reported as a test failure
// and returns E_FAIL, and a missing export also returns E_FAIL.
HRESULT CallModuleExport(const std::string& path, const char* name) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ": " << dlerror();
        return E_FAIL;
    }
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, name));
    const HRESULT hr = entry ? entry() : E_FAIL;
    // The module stays loaded: objects created from it may still be alive.
    return hr;
}

// Creates the key when needed and stores a REG_DWORD. A key that cannot be created fails the
// current test and returns before writing.
void SetDword(const char* keyPath, const char* name, DWORD value) {
    registry::UniqueKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                   sizeof value);
}

// Renders an event argument as text. Strings come out as UTF-8 and integers in decimal.
// VARIANT_TRUE shows as "true" and any other bool as its number, so VARIANT_FALSE gives "0". Any
// other type shows as "?" followed by its type code.
std::string Narrow(const VARIANT& v) {
    if (v.vt == VT_BSTR) return com::Utf8OfBstr(v.bstrVal);
    if (v.vt == VT_I4) return std::to_string(v.lVal);
    if (v.vt == VT_BOOL) return v.boolVal == VARIANT_TRUE ? "true" : std::to_string(v.boolVal);
    return "?" + std::to_string(v.vt);
}

}  // namespace

// Built from TGM_SITE_DOMAIN, which is fixed when the tests are built.
std::string AllowedPage() { return std::string("http://games.") + TGM_SITE_DOMAIN + "/play.html"; }

// ---- TestSite -------------------------------------------------------------------------------

com::ComPtr<TestSite> TestSite::Create(const std::string& url) {
    auto site = com::ComPtr<TestSite>::Adopt(new TestSite());
    site->url_ = url;
    return site;
}

// QueryInterface answers only for IUnknown and IServiceProvider. The browser interface is reached
// through QueryService instead.
HRESULT TestSite::QueryInterface(REFIID riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
        *object = static_cast<IServiceProvider*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
ULONG TestSite::AddRef() { return ++refs_; }
// The object deletes itself when its count reaches zero, so no one may touch it after the last
// Release.
ULONG TestSite::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}
// Hands out the site itself as the browser only while offerBrowser_ is set, and only for
// SID_SWebBrowserApp with IWebBrowser2, IDispatch or IUnknown. Anything else leaves a null out
// pointer and returns E_NOINTERFACE, so a test can also run the control with no browser at all.
HRESULT TestSite::QueryService(REFGUID service, REFIID riid, void** object) {
    *object = nullptr;
    if (!offerBrowser_ || service != SID_SWebBrowserApp) return E_NOINTERFACE;
    if (riid != IID_IWebBrowser2 && riid != IID_IDispatch && riid != IID_IUnknown)
        return E_NOINTERFACE;
    *object = static_cast<IWebBrowser2*>(this);
    AddRef();
    return S_OK;
}
HRESULT TestSite::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}
// Of the browser members, only the location URL is implemented. The others return E_NOTIMPL.
HRESULT TestSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT TestSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT TestSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}
HRESULT TestSite::get_LocationName(BSTR* name) {
    *name = nullptr;
    return E_NOTIMPL;
}
// Returns a new BSTR of the page URL, which the caller owns and must free.
HRESULT TestSite::get_LocationURL(BSTR* url) {
    *url = com::Bstr::FromUtf8(url_).Detach();
    return S_OK;
}

// ---- EventSink ------------------------------------------------------------------------------

com::ComPtr<EventSink> EventSink::Create() {
    return com::ComPtr<EventSink>::Adopt(new EventSink());
}

// Besides IUnknown and IDispatch, the sink answers for the control's event dispatch interface, so
// the control can reach it as that interface.
HRESULT EventSink::QueryInterface(REFIID riid, void** object) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IGameManagerCtrlEvents) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}
ULONG EventSink::AddRef() { return ++refs_; }
ULONG EventSink::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}
HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}
HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Turns each event call into one line of the form name(arguments). Dispatch ids 1 to 9 map to the
// names in the table, and any other id shows as "?" followed by the id. A "!" marks a call made
// with a locale other than LOCALE_USER_DEFAULT or flags other than DISPATCH_METHOD.
HRESULT EventSink::Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT*,
                          EXCEPINFO*, UINT*) {
    static const char* const kNames[] = {"?",
                                         "OnError",
                                         "OnDownloadUpdate",
                                         "OnGameStart",
                                         "OnGameEnd",
                                         "OnDownloadComplete",
                                         "OnInstallStart",
                                         "OnInstallEnd",
                                         "OnUninstallStart",
                                         "OnUninstallEnd"};
    std::string text = (id >= 1 && id <= 9) ? kNames[id] : "?" + std::to_string(id);
    if (lcid != LOCALE_USER_DEFAULT || flags != DISPATCH_METHOD) text += "!";
    text += "(";
    for (UINT i = params->cArgs; i > 0; --i) {  // automation order: last argument first
        text += Narrow(params->rgvarg[i - 1]);
        if (i > 1) text += ",";
    }
    text += ")";
    events_.push_back(text);
    // The hook runs after the line has been stored.
    if (hook_) hook_(text);
    // A test picks one event id to fail, so it can see how the control handles a sink that returns
    // E_FAIL.
    return id == failOn_ ? E_FAIL : S_OK;
}

// Counts the lines that start with the prefix, since rfind at position 0 only checks the start. An
// empty prefix counts every line.
std::size_t EventSink::Count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// ---- ControlWorld -----------------------------------------------------------------------------

ControlWorld::ControlWorld() {
    // Every folder hangs off work_, so each world writes only into its own directory.
    streamDir_ = work_ / "stream";
    std::filesystem::create_directories(streamDir_);
    // The earlier TGM_STREAM_DIR is kept, so the destructor can restore it or remove the variable.
    if (const char* old = getenv("TGM_STREAM_DIR")) {
        previousStreamDir_ = old;
        hadStreamDir_ = true;
    }
    setenv("TGM_STREAM_DIR", streamDir_.c_str(), 1);
    // Partial downloads kept between installs, and the games' locks, stay in this world too.
    setenv("XDG_CACHE_HOME", (work_ / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (work_ / "run").c_str(), 1);

    // The control module is registered first. The stream module is registered only when its built
    // path is not empty.
    EXPECT_EQ(RegisterModule(built::kControlModule), S_OK);
    if (*built::kStreamModule != '\0') {
        EXPECT_EQ(CallModuleExport(built::kStreamModule, "DllRegisterServer"), S_OK);
    }
    std::filesystem::create_directories(work_ / "log");
    // The log folder is created just above, before its path is stored. Level 15 turns on all four
    // log levels.
    WriteRegistryString(kControlKey, "LogFilePath", (work_ / "log").string(), HKEY_LOCAL_MACHINE);
    SetDword(kControlKey, "LogLevel", 15);
    WriteRegistryString(kControlKey, "ProductListURL", server_.Url("/products.xml"),
                        HKEY_LOCAL_MACHINE);
    // The list names one product, testprod, whose URL is the catalog. SetCatalog with no games
    // then serves an empty catalog, so a new world is loadable but has no games.
    server_.Set("/products.xml",
                HttpServer::Response::Text("<Response><Products><Product><ProductName>testprod"
                                           "</ProductName><URL>" +
                                           server_.Url("/catalog.xml") +
                                           "</URL></Product></Products></Response>"));
    SetCatalog({});
}

// Puts TGM_STREAM_DIR back to its value from before the world was built, or removes it if there
// was none.
ControlWorld::~ControlWorld() {
    if (hadStreamDir_)
        setenv("TGM_STREAM_DIR", previousStreamDir_.c_str(), 1);
    else
        unsetenv("TGM_STREAM_DIR");
}

HRESULT ControlWorld::RegisterModule(const std::string& path) {
    return CallModuleExport(path, "DllRegisterServer");
}

HRESULT ControlWorld::UnregisterModule(const std::string& path) {
    return CallModuleExport(path, "DllUnregisterServer");
}

// Each call rebuilds the whole catalog and replaces what the server served before. Length and
// Digest appear only when they are set, and a stream game gets an empty UseTambleStream element.
// Ids, URLs and the stream site go into the XML exactly as given.
void ControlWorld::SetCatalog(const std::vector<CatalogGame>& games,
                              const std::string& streamSite) {
    std::string xml = "<Response><Settings><ProductName>testprod</ProductName><TambleStreamSite>" +
                      streamSite + "</TambleStreamSite></Settings><Games>";
    for (const CatalogGame& g : games) {
        xml += "<Game><ID>" + g.id + "</ID><URL>" + g.url + "</URL>";
        if (!g.length.empty()) xml += "<Length>" + g.length + "</Length>";
        if (!g.digest.empty()) xml += "<Digest>" + g.digest + "</Digest>";
        if (g.stream) xml += "<UseTambleStream/>";
        xml += "</Game>";
    }
    xml += "</Games></Response>";
    server_.Set("/catalog.xml", HttpServer::Response::Text(xml));
}

// Writes a shell script as the game's program, makes it runnable by its owner, and records its
// path as the game's InstallPath. body is the script text after the shebang line.
std::filesystem::path ControlWorld::InstallGameRecord(const std::string& id,
                                                      const std::string& body) {
    const std::filesystem::path folder = work_ / "games" / id;
    std::filesystem::create_directories(folder);
    const std::filesystem::path game = folder / "game.exe";
    WriteFile(game, "#!/bin/sh\n" + body);
    // Replaces all permissions with read, write and execute for the owner only.
    std::filesystem::permissions(game, std::filesystem::perms::owner_all);
    RecordInstalledGame(id, game);
    return game;
}

// Stores the program path as InstallPath under the game's key below the games root. The program
// file itself is not checked.
void ControlWorld::RecordInstalledGame(const std::string& id,
                                       const std::filesystem::path& program) const {
    WriteRegistryString(std::string(kGamesRoot) + "\\" + id, "InstallPath", program.string(),
                        HKEY_LOCAL_MACHINE);
}

// Joins every file in the log folder in the order the directory lists them, so a test need not
// know the log file's name.
std::string ControlWorld::LogText() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(work_ / "log"))
        all += ReadFile(entry.path());
    return all;
}

// ---- Control ----------------------------------------------------------------------------------

Control::Control(const std::string& pageUrl, const char* progId) {
    // Each Control enters a single-threaded apartment, and the destructor's CoUninitialize matches
    // it.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid{};
    const std::u16string wideProgId = text::Utf8ToUtf16(progId);
    // The ProgID selects the registered class. If creation fails, the test fails and the Control
    // is left without a site or sink.
    HRESULT hr = CLSIDFromProgID(wideProgId.c_str(), &clsid);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IGameManagerCtrl,
                              ctrl_.OutVoid());
    if (FAILED(hr) || !ctrl_) {
        ADD_FAILURE() << "control not created: " << std::hex << hr;
        return;
    }
    // The site is set first. The sink is then advised through the event connection point, and
    // cookie_ keeps the connection's id.
    site_ = TestSite::Create(pageUrl);
    com::ComPtr<IObjectWithSite> withSite;
    EXPECT_EQ(ctrl_.As(IID_IObjectWithSite, &withSite), S_OK);
    EXPECT_EQ(withSite->SetSite(static_cast<IServiceProvider*>(site_.get())), S_OK);
    sink_ = EventSink::Create();
    com::ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(ctrl_.As(IID_IConnectionPointContainer, &container), S_OK);
    com::ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IGameManagerCtrlEvents, point.Out()), S_OK);
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink_.get()), &cookie_), S_OK);
}

Control::~Control() {
    // The control is released while COM is still initialized, before CoUninitialize.
    Release();
    CoUninitialize();
}

// Only the control pointer is reset. The site and sink stay with this object.
void Control::Release() { ctrl_.Reset(); }

// Loads the control as a page would, through a property bag holding productid when one is given.
// The error log passed in must end with no entries, or with exactly one when productid is missing.
HRESULT Control::Load(const char* productId) {
    com::ComPtr<IPropertyBag> bag;
    EXPECT_EQ(com::CreatePropertyBag(bag.Out()), S_OK);
    if (productId != nullptr) {
        com::Variant value = com::Variant::Utf8(productId);
        EXPECT_EQ(bag->Write(u"productid", &value), S_OK);
    }
    com::ComPtr<IPersistPropertyBag> persist;
    EXPECT_EQ(ctrl_.As(IID_IPersistPropertyBag, &persist), S_OK);
    // The page's error log, as a browser passes it: a missing productid is entered there.
    com::ComPtr<com::ErrorLog> log = com::ErrorLog::Create();
    const HRESULT hr = persist->Load(bag.get(), log.get());
    EXPECT_EQ(log->Entries().size(), productId != nullptr ? 0u : 1u);
    return hr;
}

HRESULT Control::Call(DISPID id, std::initializer_list<com::Variant> args, VARIANT* result,
                      WORD flags, UINT* argErr) {
    // IDispatch takes its arguments last first, so the list is reversed before it becomes rgvarg.
    std::vector<com::Variant> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                      static_cast<UINT>(reversed.size()), 0};
    // A property put must carry DISPID_PROPERTYPUT as its single named argument.
    DISPID putId = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    UINT err = 0;
    const HRESULT hr = ctrl_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                     &excep, argErr ? argErr : &err);
    // The exception's strings are freed here. The caller gets only the status code.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // A member's failure travels as DISP_E_EXCEPTION; the tests look at the member's own code.
    return hr == DISP_E_EXCEPTION ? excep.scode : hr;
}

HRESULT Control::PutProductId(const char* productId) {
    com::Variant value;
    // With a null productId, the put sends a default-constructed Variant in place of a string.
    if (productId != nullptr) value = com::Variant::Utf8(productId);
    return Call(DISPID_productid, {value}, nullptr, DISPATCH_PROPERTYPUT);
}

void Control::Pump() { window::PumpPending(); }

// Polls up to 600 rounds, pumping messages 50 ms in each (about 30 seconds in all), and returns as
// soon as enough matching lines are recorded. The last check catches events that arrived during
// the final round.
bool Control::WaitForEvents(const std::string& prefix, std::size_t count) {
    for (int round = 0; round < 600; ++round) {
        if (sink_->Count(prefix) >= count) return true;
        window::PumpFor(std::chrono::milliseconds(50));
    }
    return sink_->Count(prefix) >= count;
}

// ---- Arguments ----------------------------------------------------------------------------------

com::Variant Str(const std::string& text) { return com::Variant::Utf8(text); }
com::Variant I4(LONG value) { return com::Variant::I4(value); }
com::Variant Bool(VARIANT_BOOL value) {
    com::Variant v;
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}
// A VT_BSTR argument whose string pointer is null.
com::Variant NullBstr() {
    com::Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return v;
}

// Renders a member's result the same way as event arguments.
std::string Text(const VARIANT& v) { return Narrow(v); }

}  // namespace tgm::test
