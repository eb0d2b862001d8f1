/*
 * Builds a minimal site whose only service is a browser object reporting a fixed page address.
 * MakePageSite converts the UTF-8 address to UTF-16 once. PageSite owns the PageBrowser and
 * answers only SID_SWebBrowserApp, handing out one of the browser's interfaces. The browser
 * answers get_LocationURL with a fresh BSTR of that address, while the other members shown decline
 * with E_NOTIMPL.
 */
#include "hosting/page_site.h"

#include "platform/base/text.h"
#include "platform/com/object.h"

namespace tgm::hosting {
namespace {

using com::ComPtr;

// The browser showing the page: its address is what the control checks.
class PageBrowser final
    : public com::Object<IWebBrowser2, IID_IDispatch, IID_IWebBrowser2, IID_IWebBrowserApp> {
  public:
    explicit PageBrowser(std::u16string url) : url_(std::move(url)) {}

    // Reports zero type infos, so a caller cannot look up members through this object.
    HRESULT GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_LocationName(BSTR*) override { return E_NOTIMPL; }
    // Each call allocates a new BSTR that the caller frees. An empty address gives an empty BSTR,
    // not a null one; E_OUTOFMEMORY means the allocation failed.
    HRESULT get_LocationURL(BSTR* url) override {
        if (!url) return E_POINTER;
        *url = SysAllocStringLen(url_.data(), static_cast<UINT>(url_.size()));
        return *url ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::u16string url_;
};

// The page the control sits in: a service provider whose browser service is the page's browser.
class PageSite final : public com::Object<IServiceProvider, IID_IServiceProvider> {
  public:
    // The browser is built once per site and lives as long as the site, so every QueryService
    // hands out the same object.
    explicit PageSite(std::u16string url)
        : browser_(ComPtr<IWebBrowser2>::Adopt(new PageBrowser(std::move(url)))) {}

    HRESULT QueryService(REFGUID service, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Any other service is refused. The out pointer is already nulled, so a refused caller
        // never sees a stale value.
        if (service != SID_SWebBrowserApp) return E_NOINTERFACE;
        // The interface comes from the browser's own QueryInterface, so only the interface ids
        // listed on PageBrowser's base can be answered.
        return browser_->QueryInterface(riid, object);
    }

  private:
    ComPtr<IWebBrowser2> browser_;
};

}  // namespace

ComPtr<IServiceProvider> MakePageSite(std::string_view url) {
    return ComPtr<IServiceProvider>::Adopt(new PageSite(text::Utf8ToUtf16(url)));
}

}  // namespace tgm::hosting
