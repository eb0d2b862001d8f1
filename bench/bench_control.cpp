// The control's scripted entries against their direct paths, same run:
//   invoke-getgamestatus     IDispatch::Invoke of GetGameStatus by DISPID, against the direct
//                            call of the same entry on the same object (mean per call)
//   getinstalledgames-10k    GetInstalledGames through Invoke on a catalog of 10,000 games with
//                            100 installed, against ListInstalled alone on the same catalog
//                            (mean per call)
//
// The module is registered into a registry folder of its own; product list and catalog are
// served over HTTP on 127.0.0.1, as a site serves them; the page's site answers an allowed
// address. Exits 1 when the control did not load them or the two paths disagree.

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/report.h"
#include "bench/timing.h"
#include "config/game_registry.h"
#include "config/registry_functions.h"
#include "config/registry_settings.h"
#include "platform/base/text.h"
#include "platform/com/activation.h"
#include "platform/com/property_bag.h"
#include "platform/registry/registry.h"
#include "resources/type_library.h"
#include "testing/built_paths.h"
#include "testing/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace tgm;

// Registry key the control reads its settings from. MakeWorld writes ProductListURL and
// LogFilePath here under HKEY_LOCAL_MACHINE.
constexpr const char* kControlKey = "Software\\Quorvane\\TambleGameManager";
// Parent of one subkey per installed game. For example, "game00100" gets the subkey kGamesRoot +
// "\\game00100", which holds its InstallPath.
constexpr const char* kGamesRoot = "Software\\Quorvane\\Quorvane Online";

// The page's site: an allowed address through the browser service.
class PageSite final : public IServiceProvider, public IWebBrowser2 {
  public:
    // QueryInterface hands out only the IServiceProvider face, for IUnknown and IServiceProvider
    // alike. IWebBrowser2 is reachable only through QueryService. Any other interface nulls the
    // out pointer and fails.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        *object = (riid == IID_IUnknown || riid == IID_IServiceProvider)
                      ? static_cast<IServiceProvider*>(this)
                      : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // AddRef and Release return fixed counts and never delete. The site lives on main's stack, so
    // its lifetime is that block, not a reference count.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // The service GUID is ignored. Any QueryService asking for IWebBrowser2 gets this object, and
    // any other interface is refused.
    HRESULT QueryService(REFGUID, REFIID riid, void** object) override {
        *object = riid == IID_IWebBrowser2 ? static_cast<IWebBrowser2*>(this) : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // The site exposes no type information, and its dispatch methods are not implemented. Only the
    // location properties below matter to the control.
    HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // The location name is left unset and reported as not implemented.
    HRESULT get_LocationName(BSTR* name) override { return *name = nullptr, E_NOTIMPL; }
    HRESULT get_LocationURL(BSTR* url) override {
        *url = com::Bstr::FromUtf8(std::string("http://games.") + TGM_SITE_DOMAIN + "/").Detach();
        return S_OK;
    }
};

// Creates or overwrites the file. The temporary stream closes at the end of the statement, so the
// file is complete on return.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// 10,000 games "game00000".."game09999"; every hundredth is installed.
void MakeWorld(const fs::path& dir, tgm::test::HttpServer& server) {
    using tgm::test::HttpServer;
    // The product list maps product "benchprod" to the catalog's URL on the same server. The
    // control goes from product list to catalog the way it would on a site.
    server.Set("/products.xml",
               HttpServer::Response::Text(
                   "<Response><Products><Product><ProductName>benchprod</ProductName><URL>" +
                   server.Url("/catalog.xml") + "</URL></Product></Products></Response>"));
    // The Settings ProductName must equal the "productid" that main loads into the control.
    // Otherwise the catalog would not belong to the chosen product.
    std::string xml =
        "<Response><Settings><ProductName>benchprod</ProductName>"
        "<TambleStreamSite>site</TambleStreamSite></Settings><Games>";
    // One shell-script file serves as the installed file of every installed game. Each InstallPath
    // written below points at it.
    const fs::path game = dir / "game.exe";
    Write(game, "#!/bin/sh\n");
    for (int i = 0; i < 10000; ++i) {
        const std::string id = text::Format("game%05d", i);
        xml += "<Game><ID>" + id + "</ID><URL>http://x/" + id + ".exe</URL></Game>";
        // i % 100 == 0 picks game00000, game00100, … game09900. That makes 100 installed games,
        // and game00100 is the one the GetGameStatus check expects to be installed.
        if (i % 100 == 0)
            WriteRegistryString(std::string(kGamesRoot) + "\\" + id, "InstallPath", game.string(),
                                HKEY_LOCAL_MACHINE);
    }
    // Served only after the loop, so the catalog holds all 10,000 entries and its closing tags.
    server.Set("/catalog.xml", HttpServer::Response::Text(xml + "</Games></Response>"));
    // LogFilePath points into the temporary folder, so the control's log is removed with it at the
    // end.
    WriteRegistryString(kControlKey, "ProductListURL", server.Url("/products.xml"),
                        HKEY_LOCAL_MACHINE);
    WriteRegistryString(kControlKey, "LogFilePath", dir.string(), HKEY_LOCAL_MACHINE);
}

// Times all rounds as one span and divides by the round count. For example, 20,000 rounds taking
// 0.1 s gives 0.1 × 1e6 / 20,000 = 5 µs per call.
template <class F>
double MeanMicros(int rounds, F&& body) {
    return bench::SecondsOf([&] {
               for (int i = 0; i < rounds; ++i) body();
           }) *
           1e6 / rounds;
}

// Passes only positional arguments (no named ones). Exception info and the argument error index
// are discarded. The result is the HRESULT of Invoke alone.
HRESULT InvokeById(IDispatch* dispatch, DISPID id, VARIANT* args, UINT count, VARIANT* result) {
    DISPPARAMS params{args, nullptr, count, 0};
    EXCEPINFO excep{};
    UINT argErr = 0;
    // Clears the previous result first. Across thousands of rounds reusing one VARIANT, each
    // earlier BSTR is released before Invoke writes a new one.
    VariantClear(result);
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result,
                            &excep, &argErr);
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and afterwards
    // holds the folder's name.
    char pattern[] = "/tmp/tgm-bench-control-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    // Set before MakeWorld and before the module registers itself. Both the game keys and the
    // registration then land under this temporary folder.
    setenv("TGM_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    fs::create_directories(dir / "registry");
    tgm::test::HttpServer server;
    MakeWorld(dir, server);

    // RTLD_NOW resolves all of the module's symbols at load, so an unresolved one fails here
    // rather than during timing.
    void* module = dlopen(tgm::test::built::kControlModule, RTLD_NOW | RTLD_LOCAL);
    auto registerServer =
        module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
    // A failed dlopen and a missing export both leave registerServer null and end up in the same
    // error.
    if (!registerServer || FAILED(registerServer())) {
        std::fprintf(stderr, "bench_control: cannot register %s\n",
                     tgm::test::built::kControlModule);
        return 1;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exitCode = 0;
    {
        CLSID clsid{};
        com::ComPtr<IGameManagerCtrl> ctrl;
        if (FAILED(CLSIDFromProgID(u"TambleGameManager.GameManagerCtrl", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IGameManagerCtrl,
                                    ctrl.OutVoid()))) {
            std::fprintf(stderr, "bench_control: cannot create the control\n");
            return 1;
        }
        // The control keeps a pointer to this stack object until SetSite(nullptr) below.
        PageSite site;
        com::ComPtr<IObjectWithSite> withSite;
        ctrl.As(IID_IObjectWithSite, &withSite);
        withSite->SetSite(static_cast<IServiceProvider*>(&site));
        // The bag's "productid" names the product set up by MakeWorld. Load makes the control
        // fetch that product's catalog.
        com::ComPtr<IPropertyBag> bag;
        com::CreatePropertyBag(bag.Out());
        com::Variant product = com::Variant::Utf8("benchprod");
        bag->Write(u"productid", &product);
        com::ComPtr<IPersistPropertyBag> persist;
        ctrl.As(IID_IPersistPropertyBag, &persist);
        persist->Load(bag.get(), nullptr);
        com::Variant games;
        // Used as a load check. A catalog fetched over HTTP shows up as a non-empty BSTR; anything
        // else means the control has no games.
        InvokeById(ctrl.get(), DISPID_GetAvailableGames, nullptr, 0, &games);
        if (games.vt != VT_BSTR || com::Utf8OfBstr(games.bstrVal).empty()) {
            std::fprintf(stderr, "bench_control: the control loaded no catalog\n");
            return 1;
        }

        // One VARIANT shared by every Invoke below. InvokeById clears it before each call.
        com::Variant result;
        if (tgm::bench::Wanted(argc, argv, "invoke-getgamestatus")) {
            com::Bstr id = com::Bstr::FromUtf8("game00100");
            com::Variant arg = com::Variant::Utf8("game00100");
            // Starts at -1, so a direct call that writes nothing fails the check below.
            LONG status = -1;
            // Both paths answer the same: an installed game.
            ctrl->GetGameStatus(id.get(), &status);
            InvokeById(ctrl.get(), DISPID_GetGameStatus, &arg, 1, &result);
            if (status != 2 || result.vt != VT_I4 || result.lVal != 2) {
                std::fprintf(stderr, "bench_control: GetGameStatus answered %d / %d\n", status,
                             result.lVal);
                exitCode = 1;
            }
            const int rounds = 20000;
            const double direct =
                MeanMicros(rounds, [&] { ctrl->GetGameStatus(id.get(), &status); });
            const double invoked = MeanMicros(
                rounds, [&] { InvokeById(ctrl.get(), DISPID_GetGameStatus, &arg, 1, &result); });
            tgm::bench::Report("invoke-getgamestatus", invoked, direct, "us");
        }
        if (tgm::bench::Wanted(argc, argv, "getinstalledgames-10k")) {
            InvokeById(ctrl.get(), DISPID_GetInstalledGames, nullptr, 0, &result);
            const std::string viaControl = com::Utf8OfBstr(result.bstrVal);
            // The baseline: the registry reader alone, on its own settings with the same catalog.
            const auto product = CRegistrySettings::Acquire()->LoadProduct("benchprod");
            const std::shared_ptr<CGameRegistry> games = CGameRegistry::Acquire();
            // 100 installed games joined by ';' give 99 separators. The control's string must also
            // equal the registry reader's output exactly.
            if (games->ListInstalled(product->games) != viaControl ||
                std::count(viaControl.begin(), viaControl.end(), ';') != 99) {
                std::fprintf(stderr, "bench_control: the two lists differ\n");
                exitCode = 1;
            }
            // Each round walks all 10,000 catalog entries, so few rounds suffice.
            const int rounds = 5;
            const double alone = MeanMicros(rounds, [&] { games->ListInstalled(product->games); });
            const double invoked = MeanMicros(rounds, [&] {
                InvokeById(ctrl.get(), DISPID_GetInstalledGames, nullptr, 0, &result);
            });
            // MeanMicros gives microseconds, so dividing by 1000 reports milliseconds.
            tgm::bench::Report("getinstalledgames-10k", invoked / 1000.0, alone / 1000.0, "ms");
        }
        // Detaches the site before `site` goes out of scope at the end of the block.
        withSite->SetSite(nullptr);
    }
    CoUninitialize();
    // Removes the registry folder, the log and the game file created for this run.
    fs::remove_all(dir);
    return exitCode;
}
