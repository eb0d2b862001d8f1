#pragma once
// A page connection the dispatcher can give to no bridge: its handshake request is read (at most
// handoff::kHeaderLimit bytes, within the timeout) and, when it is a WebSocket upgrade, answered
// and closed at once with the reason; anything else is closed unanswered. Nothing more is said.

#include <chrono>
#include <memory>
#include <optional>

#include "handoff/net.h"

namespace tgm::dispatch {

using namespace handoff;

class UnservedPage : public std::enable_shared_from_this<UnservedPage> {
  public:
    // slot is kept until the connection is closed.
    UnservedPage(tcp::socket&& socket, std::chrono::seconds timeout, websocket::close_reason reason,
                 std::shared_ptr<void> slot);
    void Run();

  private:
    void OnRead(beast::error_code ec, std::size_t bytes);

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::chrono::seconds timeout_;
    websocket::close_reason reason_;
    std::shared_ptr<void> slot_;
};

}  // namespace tgm::dispatch
