#include "page_rules/page_check.h"

#include <string_view>
#include <vector>

#include "page_rules/page_rules.h"
#include "platform/base/text.h"
#include "platform/com/url.h"

namespace tgm::pages {
namespace {

// Buffer sizes, in wide characters, of the address and its two parts.
constexpr DWORD kUrlChars = 2084;
constexpr DWORD kSchemeChars = 32;
constexpr DWORD kHostChars = 256;

bool ParsePart(const OLECHAR* url, PARSEACTION action, DWORD flags, std::vector<WCHAR>& buffer,
               std::u16string_view& part) {
    DWORD length = 0;
    if (FAILED(CoInternetParseUrl(url, action, flags, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &length, 0)) ||
        length >= buffer.size()) {
        return false;
    }
    part = std::u16string_view(buffer.data(), length);
    return true;
}

// The site's page address; false when there is none, or one with a NUL inside (which would
// be judged by its first part only).
bool PageLocation(IUnknown* site, com::Bstr& location) {
    if (site == nullptr) return false;
    com::ComPtr<IServiceProvider> provider;
    if (FAILED(site->QueryInterface(IID_IServiceProvider, provider.OutVoid())) || !provider)
        return false;
    com::ComPtr<IWebBrowser2> browser;
    if (FAILED(provider->QueryService(SID_SWebBrowserApp, IID_IWebBrowser2, browser.OutVoid())) ||
        !browser)
        return false;
    if (FAILED(browser->get_LocationURL(location.Out())) || location.length() == 0) return false;
    return location.view().find(u'\0') == std::u16string_view::npos;
}

// ":port" of a canonical address whose port is not its scheme's own, else empty text.
std::string PortPart(std::u16string_view canonical) {
    const std::size_t start = canonical.find(u"://");
    if (start == std::u16string_view::npos) return {};
    std::u16string_view authority = canonical.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of(u"/?#"));
    if (const std::size_t at = authority.rfind(u'@'); at != std::u16string_view::npos)
        authority.remove_prefix(at + 1);
    const std::size_t colon = authority.rfind(u':');
    // The last colon of "[::1]" is no port's.
    if (colon == std::u16string_view::npos ||
        authority.find(u']', colon) != std::u16string_view::npos)
        return {};
    const std::u16string_view digits = authority.substr(colon + 1);
    if (digits.empty()) return {};
    for (char16_t c : digits)
        if (c < u'0' || c > u'9') return {};
    return ":" + text::Utf16ToUtf8(digits);
}

}  // namespace

bool IsPageAllowed(IUnknown* site) {
    com::Bstr location;
    if (!PageLocation(site, location)) return false;

    // The address must have a canonical form; its scheme and host are then taken from the
    // address as given. The canonical text is not parsed again: its path and query are
    // unescaped, and a control character there (?q=a%0Ab) would refuse a page of the site,
    // though only the scheme and host decide.
    std::vector<WCHAR> canonical(kUrlChars);
    std::u16string_view url;
    if (!ParsePart(location.get(), PARSE_CANONICALIZE, URL_UNESCAPE, canonical, url)) return false;
    std::vector<WCHAR> schemeBuffer(kSchemeChars);
    std::u16string_view scheme;
    if (!ParsePart(location.get(), PARSE_SCHEMA, URL_UNESCAPE, schemeBuffer, scheme)) return false;
    std::vector<WCHAR> hostBuffer(kHostChars);
    std::u16string_view host;  // a host that can't be taken stays empty, which no rule matches
    ParsePart(location.get(), PARSE_DOMAIN, URL_UNESCAPE, hostBuffer, host);
    return RulesAllow(SitePageRules(), scheme, host);
}

std::string PageOrigin(IUnknown* site) {
    com::Bstr location;
    if (!PageLocation(site, location)) return {};
    std::vector<WCHAR> schemeBuffer(kSchemeChars), hostBuffer(kHostChars);
    std::u16string_view scheme, host;
    if (!ParsePart(location.get(), PARSE_SCHEMA, URL_UNESCAPE, schemeBuffer, scheme) ||
        !ParsePart(location.get(), PARSE_DOMAIN, URL_UNESCAPE, hostBuffer, host))
        return {};
    // Escapes are kept: an escaped delimiter of the user info must not split the address.
    std::vector<WCHAR> canonicalBuffer(kUrlChars);
    std::u16string_view canonical;
    if (!ParsePart(location.get(), PARSE_CANONICALIZE, 0, canonicalBuffer, canonical)) return {};
    return text::Utf16ToUtf8(scheme) + "://" + text::Utf16ToUtf8(host) + PortPart(canonical);
}

}  // namespace tgm::pages
