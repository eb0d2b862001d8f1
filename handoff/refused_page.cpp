/*
 * Answers a page that will not be served. It accepts the WebSocket handshake on a request that was
 * already read, then at once starts a close with the given code and reason. Each handler holds a
 * shared_ptr, so the object, its socket and the slot last until the close completes or times out.
 */
#include "handoff/refused_page.h"

namespace tgm::handoff {

RefusedPage::RefusedPage(tcp::socket&& socket, std::chrono::seconds timeout,
                         std::shared_ptr<void> slot)
    : ws_(std::move(socket)), slot_(std::move(slot)) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = timeout;
    // The connection lives only through the handshake and the close. With idle timeouts and pings
    // off, the handshake timeout is the only limit.
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws_.set_option(limits);
    // Every handshake response sent this way carries "tgm-bridge" in its Server header.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tgm-bridge"); }));
}

void RefusedPage::Run(http::request<http::empty_body> req, websocket::close_reason reason) {
    reason_ = std::move(reason);
    // Passing the parsed request means no bytes are read again for the handshake.
    ws_.async_accept(req, beast::bind_front_handler(&RefusedPage::OnAccept, shared_from_this()));
}

void RefusedPage::OnAccept(beast::error_code ec) {
    // If the handshake fails, the socket is simply dropped when this object goes.
    if (ec) return;
    // The close waits for the page's own close frame (or the timeout), then drops the socket.
    ws_.async_close(reason_, [self = shared_from_this()](beast::error_code) {});
}

}  // namespace tgm::handoff
