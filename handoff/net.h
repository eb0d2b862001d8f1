#pragma once
// The names the network code of the dispatcher and of the bridge uses from Boost.Asio and
// Boost.Beast. Private to those two: no header that other folders include brings these in.

#include <string>
#include <string_view>
#include <utility>  // before Asio: its awaitable.hpp of Boost 1.74 uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tgm::handoff {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using unix_stream = net::local::stream_protocol;

inline std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// "127.0.0.1:50123" or "[::1]:50123".
inline std::string Describe(const tcp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

}  // namespace tgm::handoff
