#pragma once
// The names the bridge's network code uses from Boost.Beast and Boost.Asio.

#include <string>
#include <string_view>
#include <utility>  // before Asio: its awaitable.hpp of Boost 1.74 uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tgm::bridge {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

// "127.0.0.1:50123" or "[::1]:50123".
inline std::string Describe(const tcp::endpoint& e) {
    const auto a = e.address();
    return (a.is_v6() ? "[" + a.to_string() + "]" : a.to_string()) + ":" + std::to_string(e.port());
}

}  // namespace tgm::bridge
