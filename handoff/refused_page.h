#pragma once
// A sound WebSocket handshake of a page that will not be served. A browser shows a page's
// script no HTTP status of a refused handshake, only a lost connection; so the handshake is
// accepted and the socket closed at once with a code and reason the page can read. Nothing is
// created for it, and it takes no page's slot.

#include <chrono>
#include <memory>

#include "handoff/net.h"

namespace tgm::handoff {

class RefusedPage : public std::enable_shared_from_this<RefusedPage> {
  public:
    // timeout bounds the handshake and the closing handshake alike; slot is kept as long as the
    // refusal lasts (a server's count of the connections it answers this way).
    RefusedPage(tcp::socket&& socket, std::chrono::seconds timeout,
                std::shared_ptr<void> slot = nullptr);
    void Run(http::request<http::empty_body> req, websocket::close_reason reason);

  private:
    void OnAccept(beast::error_code ec);

    websocket::stream<beast::tcp_stream> ws_;
    websocket::close_reason reason_;
    std::shared_ptr<void> slot_;
};

}  // namespace tgm::handoff
