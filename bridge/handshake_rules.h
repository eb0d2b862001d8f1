#pragma once
// What a page's WebSocket handshake must show before the bridge creates anything for it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tgm::bridge {

// True when the Host header is exactly 127.0.0.1:PORT, [::1]:PORT or localhost:PORT: a page
// that reached the bridge through a name of its own (DNS rebinding) carries that name here.
bool IsOwnHost(std::string_view host, std::uint16_t port);

// The page address "scheme://host[:port]/" of an Origin header that is a plain http or https
// origin of a page the control itself accepts (below the site's domain); nullopt otherwise.
// An http page must moreover lie below localhost (a page served from this machine), unless
// httpPagesAllowed() says the machine lets plain http pages of the site connect (asked only
// for such a page): a page sent over plain http anywhere else can be rewritten on its way.
std::optional<std::string> SitePageOfOrigin(std::string_view origin,
                                            const std::function<bool()>& httpPagesAllowed);

// The request target of a page: "/" with an optional query, whose "productid" (percent-decoded,
// '+' a blank) is the object tag's parameter.
struct PageTarget {
    bool found = false;  // false: not the bridge's path (404)
    std::string error;   // set when the query cannot be read (400)
    std::optional<std::string> productId;
};
PageTarget ReadPageTarget(std::string_view target);

}  // namespace tgm::bridge
