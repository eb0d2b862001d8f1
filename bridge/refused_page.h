#pragma once
// A sound WebSocket handshake of a page the bridge will not serve. A browser shows a page's
// script no HTTP status of a refused handshake, only a lost connection; so the handshake is
// accepted and the socket closed at once with a code and reason the page can read. Nothing is
// created for it, and it takes no page's slot.

#include <memory>

#include "bridge/net.h"

namespace tgm::bridge {

class RefusedPage : public std::enable_shared_from_this<RefusedPage> {
  public:
    // timeout bounds the handshake and the closing handshake alike.
    RefusedPage(tcp::socket&& socket, std::chrono::seconds timeout);
    void Run(http::request<http::empty_body> req, websocket::close_reason reason);

  private:
    void OnAccept(beast::error_code ec);

    websocket::stream<beast::tcp_stream> ws_;
    websocket::close_reason reason_;
};

}  // namespace tgm::bridge
