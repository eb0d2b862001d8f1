#pragma once
// A new connection before it is a page: reads its HTTP request and either hands the socket to
// a page session (a WebSocket upgrade that passes every check) or answers with an error status
// and closes. Nothing is created for a refused connection.
//
//   404  not a WebSocket upgrade, or not the bridge's path
//   403  a Host that is not the bridge's own address, no Origin
//   400  a productid that is not well-formed text
//   503  the most pages already connected
// A sound handshake whose Origin is not a page that may drive the control (not of the site, or
// plain http where it is not allowed) is accepted and closed at once with 4003, so that the
// page's script can tell why.

#include <memory>
#include <optional>
#include <string>

#include "bridge/net.h"
#include "bridge/shared_state.h"

namespace tgm::bridge {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // peer: the connection's other end as the log names it.
    HttpSession(tcp::socket&& socket, std::string peer, std::shared_ptr<SharedState> state);
    void Run();

  private:
    void OnRead(beast::error_code ec, std::size_t bytes);
    void Refuse(http::status status, const std::string& why);
    void RefusePage(http::request<http::empty_body> req);
    void OnWrite(beast::error_code ec, std::size_t bytes);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::shared_ptr<SharedState> state_;
    std::string peer_;
    std::shared_ptr<http::response<http::empty_body>> response_;
};

}  // namespace tgm::bridge
