// Page addresses on any bytes. CoInternetParseUrl keeps its buffer contract for every action
// and buffer size; and the page check is held against the host a browser would connect to: a
// page the check allows is http or https, and its host (split as a browser splits an address,
// escapes decoded, case-blind) ends with the site's domain at a label boundary.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "page_rules/page_check.h"
#include "platform/base/text.h"
#include "platform/com/url.h"
#include "tests/control/control_fixture.h"
#include "tests/fuzz/fuzz_check.h"

using namespace tgm;

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    c = Lower(c);
    return c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
}

struct BrowserView {
    std::u16string scheme;
    std::u16string host;
};

// How a browser splits an address: tabs and line breaks dropped, blanks and controls trimmed,
// any run of "/" and "\" after the scheme, the authority ending at "/", "\", "?" or "#", the
// host after the last "@" and before the port, escapes decoded, ASCII lower-cased.
std::optional<BrowserView> AsBrowserSees(std::u16string_view raw) {
    std::u16string url;
    for (char16_t c : raw)
        if (c != u'\t' && c != u'\n' && c != u'\r') url += c;
    while (!url.empty() && url.front() <= u' ') url.erase(0, 1);
    while (!url.empty() && url.back() <= u' ') url.pop_back();

    const auto colon = url.find(u':');
    if (colon == std::u16string::npos) return std::nullopt;
    BrowserView view;
    for (char16_t c : url.substr(0, colon)) view.scheme += Lower(c);
    std::size_t at = colon + 1;
    while (at < url.size() && (url[at] == u'/' || url[at] == u'\\')) ++at;
    std::u16string authority = url.substr(at, url.find_first_of(u"/\\?#", at) - at);
    if (auto userEnd = authority.rfind(u'@'); userEnd != std::u16string::npos)
        authority.erase(0, userEnd + 1);
    std::u16string host = authority.substr(0, authority.rfind(u']') == std::u16string::npos
                                                  ? authority.find(u':')
                                                  : authority.find(u':', authority.rfind(u']')));
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == u'%' && i + 2 < host.size() && Hex(host[i + 1]) >= 0 &&
            Hex(host[i + 2]) >= 0) {
            view.host += Lower(static_cast<char16_t>(Hex(host[i + 1]) * 16 + Hex(host[i + 2])));
            i += 2;
        } else {
            view.host += Lower(host[i]);
        }
    }
    return view;
}

// The buffer contract: too small a buffer gives E_POINTER and the size needed, and a buffer of
// that size then holds the whole result.
void CheckBufferContract(const std::u16string& url, PARSEACTION action, DWORD flags, DWORD size) {
    std::vector<WCHAR> small(size + 1, u'#');
    DWORD length = 0;
    const HRESULT hr =
        CoInternetParseUrl(url.c_str(), action, flags, small.data(), size, &length, 0);
    FUZZ_CHECK(small[size] == u'#', "nothing written past the buffer");
    if (hr == S_OK) {
        FUZZ_CHECK(length < size && small[length] == 0, "result fits with its NUL");
        return;
    }
    if (hr != E_POINTER) return;
    FUZZ_CHECK(length > size, "E_POINTER asks for more room");
    FUZZ_CHECK(length < (1u << 20), "a sane size");
    std::vector<WCHAR> room(length);
    DWORD second = 0;
    FUZZ_CHECK(
        CoInternetParseUrl(url.c_str(), action, flags, room.data(), length, &second, 0) == S_OK,
        "the size asked for is enough");
    FUZZ_CHECK(second + 1 == length, "the same result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const DWORD bufferSize = data[0];
    const std::string address(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::u16string url = text::Utf8ToUtf16(address);

    if (url.find(u'\0') == std::u16string::npos) {
        for (PARSEACTION action : {PARSE_CANONICALIZE, PARSE_SCHEMA, PARSE_DOMAIN})
            for (DWORD flags : {DWORD{0}, URL_UNESCAPE})
                CheckBufferContract(url, action, flags, bufferSize);
    }

    auto site = test::TestSite::Create(address);
    if (!pages::IsPageAllowed(static_cast<IServiceProvider*>(site.get()))) return 0;

    const std::u16string domain = u"." + text::Utf8ToUtf16(TGM_SITE_DOMAIN);
    const auto view = AsBrowserSees(url);
    FUZZ_CHECK(view.has_value(), "an allowed page has a scheme");
    FUZZ_CHECK(view->scheme == u"http" || view->scheme == u"https", "an allowed page is web");
    std::u16string lowerDomain;
    for (char16_t c : domain) lowerDomain += Lower(c);
    FUZZ_CHECK(view->host.size() > lowerDomain.size() &&
                   view->host.compare(view->host.size() - lowerDomain.size(), lowerDomain.size(),
                                      lowerDomain) == 0,
               "an allowed page's host is below the site's domain");
    return 0;
}
