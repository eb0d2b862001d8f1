#pragma once
// A page's TCP stream that first gives back the bytes read from it beyond the upgrade request:
// a page may send its first message in the same packet as the request, and the HTTP read takes
// whatever has come. The WebSocket stream reads through it as through the socket itself.

#include <string>

#include "bridge/net.h"

namespace tgm::bridge {

class PrefixedStream {
  public:
    using next_layer_type = beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    PrefixedStream(tcp::socket&& socket, std::string prefix)
        : next_(std::move(socket)), prefix_(std::move(prefix)) {}

    executor_type get_executor() { return next_.get_executor(); }
    next_layer_type& next_layer() { return next_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (prefix_.empty()) {
                    next_.async_read_some(into, std::move(handler));
                    return;
                }
                const std::size_t n = net::buffer_copy(into, net::buffer(prefix_));
                prefix_.erase(0, n);
                // Completes as a read would: later, never inside the call that started it.
                net::post(next_.get_executor(),
                          beast::bind_front_handler(std::move(handler), beast::error_code{}, n));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

  private:
    next_layer_type next_;
    std::string prefix_;
};

// How the WebSocket stream ends its connection: as on the socket beneath.
inline void teardown(beast::role_type role, PrefixedStream& stream, beast::error_code& ec) {
    using websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

template <class Handler>
void async_teardown(beast::role_type role, PrefixedStream& stream, Handler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tgm::bridge
