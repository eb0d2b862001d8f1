/*
 * Parses a URL string into its parts and answers CoInternetParseUrl's canonicalize, scheme and
 * domain requests. Parse trims and checks the input, reads the scheme, splits off the fragment and
 * query, then the authority (user info, host, port) and the path. The host is decoded and
 * lower-cased, the port normalised, and dot segments are removed. Canonical reassembles the parts,
 * optionally unescaping path, query and fragment, and Deliver copies the result into the caller's
 * buffer.
 */
#include "platform/com/url.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/no_throw_hr.h"

namespace tgm {
namespace {

struct Url {
    std::string scheme;
    // Set when "//" follows the scheme's colon.
    bool hasAuthority = false;
    std::string userInfo;  // as written, escapes kept
    std::string host;      // decoded, lower case
    std::string port;      // digits, empty when none or the default
    std::string path;
    // Optional, so an absent query or fragment differs from an empty one: "a:b?" keeps its "?" in
    // the canonical form.
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// -1 for any character that is not a hex digit.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// These schemes need a host, read "\" as "/", and get "/" for an empty path.
bool IsSpecial(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp";
}

std::string DefaultPort(const std::string& scheme) {
    if (scheme == "http") return "80";
    if (scheme == "https") return "443";
    if (scheme == "ftp") return "21";
    return {};
}

// Decodes %XX; a malformed escape fails when strict, else stays as written. %00 stays escaped
// when keepNul is set, so the result never holds a NUL.
bool Unescape(const std::string& in, bool strict, bool keepNul, std::string* out) {
    std::string r;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // An escape needs two characters after the '%'; "%4" at the end of the input is
            // malformed.
            int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
            int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
            // "%4g" fails when strict; otherwise the '%' is copied and the next characters are
            // read as plain text.
            if (hi < 0 || lo < 0) {
                if (strict) return false;
                r += in[i];
                continue;
            }
            char c = static_cast<char>(hi * 16 + lo);
            // "%00" stays as "%00" when keepNul is set; without it the decode fails, even when not
            // strict.
            if (c == '\0' && keepNul) {
                r += in.substr(i, 3);
            } else {
                if (c == '\0') return false;
                r += c;
            }
            i += 2;
        } else {
            r += in[i];
        }
    }
    *out = r;
    return true;
}

bool ValidHost(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!(HexValue(c) >= 0 || c == ':' || c == '.')) return false;
        }
        return true;
    }
    for (unsigned char c : host) {
        bool ok = IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' ||
                  c == '.' || c == '_' || c == '~' || c >= 0x80;
        if (!ok) return false;
    }
    return true;
}

// "." and ".." segments resolved, as a browser does before a request.
std::string RemoveDotSegments(const std::string& path) {
    if (path.empty()) return path;
    std::vector<std::string> out;
    std::size_t start = path[0] == '/' ? 1 : 0;
    bool trailingSlash = false;
    // The loop runs with start equal to the size, so a path ending in '/' yields a final empty
    // segment, which keeps that slash.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        trailingSlash = false;
        if (segment == ".") {
            trailingSlash = true;
        } else if (segment == "..") {
            if (!out.empty()) out.pop_back();
            trailingSlash = true;
        } else {
            out.push_back(segment);
        }
        start = end + 1;
    }
    std::string r = path[0] == '/' ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i) r += '/';
        r += out[i];
    }
    if (trailingSlash && !r.empty() && r.back() != '/') r += '/';
    return r;
}

HRESULT Parse(const std::string& input, Url* url) {
    // Only space, tab, CR and LF are trimmed, and only at the ends; any other control character
    // anywhere fails.
    std::size_t first = input.find_first_not_of(" \t\r\n");
    std::size_t last = input.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return INET_E_INVALID_URL;
    std::string s = input.substr(first, last - first + 1);
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return INET_E_INVALID_URL;

    std::size_t colon = s.find(':');
    if (colon == std::string::npos || colon == 0 || !IsAlpha(s[0])) return INET_E_INVALID_URL;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = s[i];
        if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.'))
            return INET_E_INVALID_URL;
    }
    url->scheme = text::AsciiLowerCopy(s.substr(0, colon));
    std::string rest = s.substr(colon + 1);
    bool special = IsSpecial(url->scheme);

    // Fragment, then query, split off first: they may hold any delimiter.
    if (std::size_t hash = rest.find('#'); hash != std::string::npos) {
        url->fragment = rest.substr(hash + 1);
        rest.resize(hash);
    }
    if (std::size_t q = rest.find('?'); q != std::string::npos) {
        url->query = rest.substr(q + 1);
        rest.resize(q);
    }
    // A browser reads "\" as "/" in these schemes; so must we, or the host would differ.
    if (special)
        for (char& c : rest)
            if (c == '\\') c = '/';

    if (rest.compare(0, 2, "//") == 0) {
        url->hasAuthority = true;
        std::size_t end = rest.find('/', 2);
        std::string authority =
            rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        url->path = end == std::string::npos ? std::string() : rest.substr(end);
        std::string hostPort = authority;
        // The last '@' splits, so "a@b@host" gives user info "a@b".
        if (std::size_t at = authority.rfind('@'); at != std::string::npos) {
            url->userInfo = authority.substr(0, at);
            hostPort = authority.substr(at + 1);
        }
        std::string host = hostPort;
        std::string port;
        std::size_t portColon = std::string::npos;
        // After a bracketed host only ":port" may follow; otherwise the first colon splits host
        // from port.
        if (!hostPort.empty() && hostPort[0] == '[') {
            std::size_t close = hostPort.find(']');
            if (close == std::string::npos) return INET_E_INVALID_URL;
            if (close + 1 < hostPort.size()) {
                if (hostPort[close + 1] != ':') return INET_E_INVALID_URL;
                portColon = close + 1;
            }
        } else {
            portColon = hostPort.find(':');
        }
        if (portColon != std::string::npos) {
            host = hostPort.substr(0, portColon);
            port = hostPort.substr(portColon + 1);
            // Five digits at most, so stoul cannot overflow and 65536 is the smallest value
            // rejected. "host:" leaves an empty port, which counts as none.
            if (port.size() > 5) return INET_E_INVALID_URL;
            for (char c : port)
                if (!IsDigit(c)) return INET_E_INVALID_URL;
            if (!port.empty() && std::stoul(port) > 65535) return INET_E_INVALID_URL;
        }
        std::string decoded;
        // Decoded strictly: a malformed escape or an escaped NUL in the host fails the parse.
        if (!Unescape(host, true, false, &decoded)) return INET_E_INVALID_URL;
        decoded = text::AsciiLowerCopy(decoded);
        if (!decoded.empty() && !ValidHost(decoded)) return INET_E_INVALID_URL;
        if (decoded.empty() && special) return INET_E_INVALID_URL;
        url->host = decoded;
        // The port as a number: leading zeros dropped, the scheme's default dropped.
        if (!port.empty()) {
            // "0080" becomes "80", which http then drops as its default.
            port = std::to_string(std::stoul(port));
            if (port == DefaultPort(url->scheme)) port.clear();
        }
        url->port = port;
    } else {
        // "http:example.com" fails; a non-special scheme keeps the rest as its path, so
        // "mailto:a@b" has path "a@b".
        if (special) return INET_E_INVALID_URL;
        url->path = rest;
    }
    if (url->hasAuthority) {
        url->path = RemoveDotSegments(url->path);
        if (url->path.empty() && special) url->path.push_back('/');
    }
    return S_OK;
}

// Only path, query and fragment can be unescaped, leniently and keeping "%00": with URL_UNESCAPE,
// "/a%20b" becomes "/a b", while "%zz" and "%00" stay as written. The host is already decoded, and
// the user info is always written as given.
std::string Canonical(const Url& url, bool unescape) {
    auto part = [&](const std::string& text) {
        std::string decoded;
        if (unescape && Unescape(text, false, true, &decoded)) return decoded;
        return text;
    };
    // Appended piece by piece: joined strings trip a false -Wrestrict warning of GCC 12 -O2.
    std::string r = url.scheme;
    r += ':';
    if (url.hasAuthority) {
        r += "//";
        if (!url.userInfo.empty()) {
            r += url.userInfo;
            r += '@';
        }
        r += url.host;
        if (!url.port.empty()) {
            r += ':';
            r += url.port;
        }
    }
    r += part(url.path);
    if (url.query) {
        r += '?';
        r += part(*url.query);
    }
    if (url.fragment) {
        r += '#';
        r += part(*url.fragment);
    }
    return r;
}

HRESULT Deliver(const std::string& value, LPWSTR result, DWORD size, DWORD* resultLength) {
    std::u16string wide = text::Utf8ToUtf16(value);
    // Sizes count UTF-16 units including the terminator. "http" needs size 5: with size 4 or a
    // null buffer the result is E_POINTER and *resultLength is 5; on success *resultLength is 4.
    if (!result || size < wide.size() + 1) {
        if (resultLength) *resultLength = static_cast<DWORD>(wide.size() + 1);
        return E_POINTER;
    }
    std::copy(wide.begin(), wide.end(), result);
    result[wide.size()] = 0;
    if (resultLength) *resultLength = static_cast<DWORD>(wide.size());
    return S_OK;
}

}  // namespace

HRESULT CoInternetParseUrl(LPCWSTR url, PARSEACTION action, DWORD flags, LPWSTR result, DWORD size,
                           DWORD* resultLength, DWORD) noexcept {
    if (!url) return E_INVALIDARG;
    // Other actions return INET_E_DEFAULT_ACTION before any parsing; the last argument is ignored.
    if (action != PARSE_CANONICALIZE && action != PARSE_SCHEMA && action != PARSE_DOMAIN)
        return INET_E_DEFAULT_ACTION;
    return com::NoThrowHr([&] {
        Url parsed;
        HRESULT hr = Parse(text::Utf16ToUtf8(std::u16string_view(url)), &parsed);
        if (FAILED(hr)) return hr;
        switch (action) {
            case PARSE_CANONICALIZE:
                return Deliver(Canonical(parsed, (flags & URL_UNESCAPE) != 0), result, size,
                               resultLength);
            case PARSE_SCHEMA:
                return Deliver(parsed.scheme, result, size, resultLength);
            default:
                // A domain exists only with an authority and a non-empty host.
                if (!parsed.hasAuthority || parsed.host.empty()) return E_FAIL;
                return Deliver(parsed.host, result, size, resultLength);
        }
    });
}

}  // namespace tgm
