#pragma once
// Surroundings of the control's tests: the module registered into a fresh registry folder, a
// site that answers the page's address, a sink that records events, the product list and
// catalog served over HTTP, installed games as shell scripts named *.exe, and the daily log.

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/activation.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "resources/type_library.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tgm::test {

// The page address below the site's domain that the rule table allows.
std::string AllowedPage();

// The host's site: offers the browser service, whose LocationURL is the page's address.
class TestSite final : public IServiceProvider, public IWebBrowser2 {
  public:
    static com::ComPtr<TestSite> Create(const std::string& url);

    void SetUrl(const std::string& url) { url_ = url; }
    // Without the browser service, QueryService fails.
    void OfferBrowser(bool offer) { offerBrowser_ = offer; }

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT QueryService(REFGUID service, REFIID riid, void** object) override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    HRESULT get_LocationName(BSTR* name) override;
    HRESULT get_LocationURL(BSTR* url) override;

  private:
    TestSite() = default;
    ULONG refs_ = 1;
    std::string url_;
    bool offerBrowser_ = true;
};

// Records each event as "OnName(arg,arg)"; can be told to fail one event by its DISPID.
class EventSink final : public IDispatch {
  public:
    static com::ComPtr<EventSink> Create();

    const std::vector<std::string>& events() const { return events_; }
    void Clear() { events_.clear(); }
    void FailOn(DISPID id) { failOn_ = id; }
    // Runs after each event is recorded, inside the delivery.
    void OnEvent(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }
    std::size_t Count(const std::string& prefix) const;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override;

  private:
    EventSink() = default;
    ULONG refs_ = 1;
    std::vector<std::string> events_;
    DISPID failOn_ = 0;
    std::function<void(const std::string&)> hook_;
};

// A game as the catalog describes it.
struct CatalogGame {
    CatalogGame(std::string id, std::string url, std::string length = "", std::string digest = "",
                bool stream = false)
        : id(std::move(id)),
          url(std::move(url)),
          length(std::move(length)),
          digest(std::move(digest)),
          stream(stream) {}
    std::string id;
    std::string url;
    std::string length;  // empty: no Length element
    std::string digest;
    bool stream = false;
};

// One test's world: a registry folder with the module registered, a log folder, an HTTP server
// with the product list (product "testprod") and its catalog, and a working folder.
class ControlWorld {
  public:
    ControlWorld();
    ~ControlWorld();

    // Registers the module at path (default: the built one) by calling its DllRegisterServer.
    static HRESULT RegisterModule(const std::string& path);
    static HRESULT UnregisterModule(const std::string& path);

    void SetCatalog(const std::vector<CatalogGame>& games, const std::string& streamSite = "site");
    // Writes a game script and records it as installed under the games root.
    std::filesystem::path InstallGameRecord(const std::string& id,
                                            const std::string& body = "exit 0\n");
    // Records an existing program as the game's install path under the games root.
    void RecordInstalledGame(const std::string& id, const std::filesystem::path& program) const;
    // The text of every log file of the day, joined.
    std::string LogText() const;

    HttpServer& server() { return server_; }
    const TempDir& work() const { return work_; }
    const std::filesystem::path& streamDir() const { return streamDir_; }

  private:
    ScopedRegistryDir registry_;
    TempDir work_;
    std::filesystem::path streamDir_;
    std::string previousStreamDir_;
    bool hadStreamDir_ = false;
    HttpServer server_;
};

// A created control with a site and a recording sink.
class Control {
  public:
    // Creates through CoCreateInstance by ProgID, sites it at pageUrl, connects a sink.
    explicit Control(const std::string& pageUrl = AllowedPage(),
                     const char* progId = kVersionIndependentProgId);
    ~Control();

    // Loads from an object tag with productid (none when null).
    HRESULT Load(const char* productId);

    // Invoke by DISPID with arguments in natural order; the return value goes to *result. A
    // member's failure code is returned as it is (not as DISP_E_EXCEPTION).
    HRESULT Call(DISPID id, std::initializer_list<com::Variant> args, VARIANT* result = nullptr,
                 WORD flags = DISPATCH_METHOD, UINT* argErr = nullptr);
    HRESULT PutProductId(const char* productId);

    // Pumps the thread's queue until the sink holds `count` events starting with prefix,
    // within a generous bound; true when they came.
    bool WaitForEvents(const std::string& prefix, std::size_t count = 1);
    // Delivers what waits now.
    void Pump();

    IGameManagerCtrl* get() const { return ctrl_.get(); }
    TestSite& site() const { return *site_.get(); }
    EventSink& sink() const { return *sink_.get(); }
    void Release();

  private:
    com::ComPtr<IGameManagerCtrl> ctrl_;
    com::ComPtr<TestSite> site_;
    com::ComPtr<EventSink> sink_;
    DWORD cookie_ = 0;
};

// Arguments for Call.
com::Variant Str(const std::string& text);
com::Variant I4(LONG value);
com::Variant Bool(VARIANT_BOOL value);
com::Variant NullBstr();

// The UTF-8 text of a result.
std::string Text(const VARIANT& v);

}  // namespace tgm::test
