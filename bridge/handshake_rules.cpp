/*
 * Checks the parts of a page's upgrade request that the bridge judges. It matches the Host header
 * against the bridge's loopback names, and the Origin header against the serialised form browsers
 * send and the control's own page rule. It also reads the productid from the request target.
 * SitePageOfOrigin also consults the page rule and, for plain http outside .localhost only, the
 * callback passed in.
 */
#include "bridge/handshake_rules.h"

#include "hosting/page_site.h"
#include "page_rules/page_check.h"
#include "platform/base/text.h"

namespace tgm::bridge {
namespace {

// Lower case only. A bracketed IPv6 host always fails here, since '[' and ':' are not allowed.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// An empty string fails, so an origin ending in ':' is refused. A port has five digits at most.
bool IsDigits(std::string_view s) {
    if (s.empty() || s.size() > 5) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value of one hex digit in either case, or -1 for anything else.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A query value as a form encodes it; nullopt for a broken escape.
std::optional<std::string> Decode(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            out += ' ';
        } else if (value[i] == '%') {
            // A '%' needs two characters after it: for "a%4", i is 1 and i+2 is 3, not below the
            // size 3, so nullopt.
            if (i + 2 >= value.size()) return std::nullopt;
            const int hi = HexDigit(value[i + 1]), lo = HexDigit(value[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace

// The whole header is compared, port included, so "localhost" with no port or another port fails.
bool IsOwnHost(std::string_view host, std::uint16_t port) {
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "[::1]" + p || host == "localhost" + p;
}

std::optional<std::string> SitePageOfOrigin(std::string_view origin,
                                            const std::function<bool()>& httpPagesAllowed) {
    // Browsers send a serialised origin: scheme, host in lower case, a port only when it is
    // not the scheme's default; nothing else may ride along (user info, a path, a fragment).
    std::string_view rest;
    // The scheme is matched case-sensitively.
    const bool http = origin.substr(0, 7) == "http://";
    if (http)
        rest = origin.substr(7);
    else if (origin.substr(0, 8) == "https://")
        rest = origin.substr(8);
    else
        return std::nullopt;
    std::string_view host = rest, port;
    // The last colon splits off a port unless the text ends in ']': "play.localhost:8080" gives
    // host "play.localhost" and port "8080".
    if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.back() != ']') {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!IsDigits(port)) return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (!IsHostChar(c)) return std::nullopt;
    std::string page = std::string(origin) + "/";
    // The control's own rule, as it judges the page on every gated call.
    if (!pages::IsPageAllowed(hosting::MakePageSite(page).get())) return std::nullopt;
    // The callback is asked last, so only for plain http pages outside .localhost that passed the
    // page rule. A host of exactly "localhost" does not end in ".localhost" and so needs the
    // setting too.
    if (http && !host.ends_with(".localhost") && !httpPagesAllowed()) return std::nullopt;
    return page;
}

PageTarget ReadPageTarget(std::string_view target) {
    PageTarget result;
    const auto question = target.find('?');
    // The path before any '?' must be exactly "/": "/" and "/?productid=x" pass, "/index" does
    // not.
    if (target.substr(0, question) != "/") return result;
    result.found = true;
    if (question == std::string_view::npos) return result;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Splitting on '&' leaves empty pairs, as in "a&&b". Their name never matches, so they are
        // skipped.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        // Only the first productid counts. Later ones are skipped undecoded, so a malformed second
        // one raises no error. Names are compared before decoding.
        if (pair.substr(0, eq) != "productid" || result.productId) continue;
        auto value =
            Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // Besides decoding and holding no NUL, the value must come back byte for byte from a round
        // trip through UTF-16.
        if (!value || value->find('\0') != std::string::npos ||
            text::Utf16ToUtf8(text::Utf8ToUtf16(*value)) != *value) {
            result.error = "the productid of the address is not well-formed text";
            return result;
        }
        result.productId = std::move(*value);
    }
    return result;
}

}  // namespace tgm::bridge
