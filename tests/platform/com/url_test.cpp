// CoInternetParseUrl: canonical form, scheme and host of page addresses, and refusals.

#include <gtest/gtest.h>

#include "platform/base/text.h"
#include "platform/com/url.h"

namespace tgm {
namespace {

struct Parsed {
    HRESULT hr;
    std::string value;
};

Parsed ParseAs(const std::string& url, PARSEACTION action, DWORD flags = 0) {
    std::u16string wide = text::Utf8ToUtf16(url);
    char16_t buffer[2084];
    DWORD length = 0;
    HRESULT hr = CoInternetParseUrl(wide.c_str(), action, flags, buffer, 2084, &length, 0);
    if (FAILED(hr)) return {hr, ""};
    EXPECT_EQ(length, std::char_traits<char16_t>::length(buffer)) << url;
    return {hr, text::Utf16ToUtf8(buffer)};
}

TEST(ParseUrl, SchemeAndHostOfPageAddresses) {
    struct Row {
        const char* url;
        const char* scheme;
        const char* host;  // null: PARSE_DOMAIN fails
    };
    const Row rows[] = {
        {"http://games.localhost/page", "http", "games.localhost"},
        {"HTTPS://Shop.Games.LOCALHOST/x", "https", "shop.games.localhost"},
        {"http://user:secret@games.localhost:8080/p?q=1#top", "http", "games.localhost"},
        {"http://games.localhost:80", "http", "games.localhost"},
        {"http://a%2Eb.localhost/", "http", "a.b.localhost"},  // escapes in a host are decoded
        {"http://evil.example#@games.localhost/", "http", "evil.example"},
        {"http://evil.example?@games.localhost/", "http", "evil.example"},
        {"http://evil.example\\@games.localhost/", "http", "evil.example"},     // "\" is "/"
        {"http://x@evil.example@games.localhost/", "http", "games.localhost"},  // last "@" splits
        {"http://[::1]:8080/", "http", "[::1]"},
        {"ftp://files.localhost/pub", "ftp", "files.localhost"},
        {"file:///tmp/page.html", "file", nullptr},
        {"about:blank", "about", nullptr},
    };
    for (const Row& r : rows) {
        Parsed scheme = ParseAs(r.url, PARSE_SCHEMA);
        EXPECT_EQ(scheme.hr, S_OK) << r.url;
        EXPECT_EQ(scheme.value, r.scheme) << r.url;
        Parsed host = ParseAs(r.url, PARSE_DOMAIN);
        if (r.host) {
            EXPECT_EQ(host.hr, S_OK) << r.url;
            EXPECT_EQ(host.value, r.host) << r.url;
        } else {
            EXPECT_TRUE(FAILED(host.hr)) << r.url;
        }
    }
}

TEST(ParseUrl, CanonicalForm) {
    struct Row {
        const char* url;
        DWORD flags;
        const char* canonical;
    };
    const Row rows[] = {
        {"HTTP://Games.Localhost", 0, "http://games.localhost/"},
        {"http://games.localhost:80/a/./b/../c", 0, "http://games.localhost/a/c"},
        {"https://games.localhost:443/", 0, "https://games.localhost/"},
        {"http://games.localhost:0081/", 0, "http://games.localhost:81/"},
        {"http://games.localhost/a%20b?x=%41#%42", 0, "http://games.localhost/a%20b?x=%41#%42"},
        {"http://games.localhost/a%20b?x=%41#%42", URL_UNESCAPE,
         "http://games.localhost/a b?x=A#B"},
        // Unescaping never touches the user info, so the host stays what it was.
        {"http://games.localhost%2F@evil.example/", URL_UNESCAPE,
         "http://games.localhost%2F@evil.example/"},
        {"http://games.localhost/%00x", URL_UNESCAPE, "http://games.localhost/%00x"},
        {"http://games.localhost/bad%zzescape", URL_UNESCAPE,
         "http://games.localhost/bad%zzescape"},
    };
    for (const Row& r : rows) {
        Parsed p = ParseAs(r.url, PARSE_CANONICALIZE, r.flags);
        EXPECT_EQ(p.hr, S_OK) << r.url;
        EXPECT_EQ(p.value, r.canonical) << r.url;
        // The canonical form splits into the same scheme and host again.
        EXPECT_EQ(ParseAs(p.value, PARSE_DOMAIN).value, ParseAs(r.url, PARSE_DOMAIN).value)
            << r.url;
    }
}

TEST(ParseUrl, GarbageIsAFailureNotACrash) {
    const char* rows[] = {
        "",
        "   ",
        "games.localhost/page",            // no scheme
        "://games.localhost/",             // empty scheme
        "1http://games.localhost/",        // scheme must start with a letter
        "http:games.localhost",            // http needs "//host"
        "http:///path",                    // empty host
        "http://games.localhost:99999/",   // port out of range
        "http://games.localhost:8o/",      // port not a number
        "http://ga mes.localhost/",        // space in host
        "http://games.localhost%2Fevil/",  // an escape may not add a delimiter to the host
        "http://games.local%host/",        // broken escape in host
        "http://[::1/",                    // unclosed literal
        "http://games.localhost/\x01",     // control character
    };
    for (const char* url : rows) {
        for (PARSEACTION action : {PARSE_CANONICALIZE, PARSE_SCHEMA, PARSE_DOMAIN}) {
            Parsed p = ParseAs(url, action, URL_UNESCAPE);
            EXPECT_TRUE(FAILED(p.hr)) << url << " action " << action;
        }
        EXPECT_EQ(ParseAs(url, PARSE_CANONICALIZE).hr, INET_E_INVALID_URL) << url;
    }
}

TEST(ParseUrl, BufferTooSmallReportsTheSizeNeeded) {
    char16_t small[5];
    DWORD length = 0;
    EXPECT_EQ(CoInternetParseUrl(u"http://games.localhost/", PARSE_DOMAIN, 0, small, 5, &length, 0),
              E_POINTER);
    EXPECT_EQ(length, 16u);  // "games.localhost" and its NUL
    EXPECT_EQ(
        CoInternetParseUrl(u"http://x/", static_cast<PARSEACTION>(2), 0, small, 5, &length, 0),
        INET_E_DEFAULT_ACTION);
    EXPECT_EQ(CoInternetParseUrl(nullptr, PARSE_DOMAIN, 0, small, 5, &length, 0), E_INVALIDARG);
}

}  // namespace
}  // namespace tgm
