/*
 * Drives one WebSocket page over a blocking loopback socket, each client with its own io_context.
 * Open connects, configures the stream and runs the handshake to completion; every later read is
 * bounded by a receive timeout on the socket. Call keeps events it meets in events_, and
 * EventsThrough consumes those before reading more. Once a read fails, Close or Drop runs, closed_
 * is set and Next returns nothing from then on.
 */
#include "testing/ws_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace tgm::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Splits the limit for SO_RCVTIMEO: 1500 ms gives 1 s and 500000 µs. A blocking read with nothing
// to receive then fails after the limit instead of hanging.
void SetReadLimit(tcp::socket& s, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

struct WsClient::Impl {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    int pongs = 0;
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

std::unique_ptr<WsClient> WsClient::Open(const Handshake& h, int* status) {
    auto impl = std::make_unique<Impl>();
    // Reset first, so a failed connect reports 0.
    if (status) *status = 0;
    beast::error_code ec;
    impl->ws.next_layer().connect({net::ip::address_v4::loopback(), h.port}, ec);
    if (ec) return nullptr;
    // As browsers do: a request is never held back waiting for an acknowledgement.
    impl->ws.next_layer().set_option(tcp::no_delay(true), ec);
    // Bounds the handshake's reads; Next sets its own limit for each read.
    SetReadLimit(impl->ws.next_layer(), std::chrono::seconds(30));
    const auto origin = h.origin;
    // The decorator copies the optional: when it is empty, no Origin header is sent.
    impl->ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (origin) req.set(http::field::origin, *origin);
    }));
    // 64u << 20 is 64 MiB, so large messages from the bridge can be read.
    impl->ws.read_message_max(64u << 20);
    Impl* raw = impl.get();
    // The callback runs during reads and counts each pong frame that arrives.
    impl->ws.control_callback([raw](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) ++raw->pongs;
    });
    websocket::response_type res;
    const std::string host = h.host.empty() ? "127.0.0.1:" + std::to_string(h.port) : h.host;
    // The asynchronous handshake hands back the response of a refusal too.
    impl->ws.async_handshake(res, host, h.target, [&ec](beast::error_code e) { ec = e; });
    // The handshake is the only work queued, so run returns once it succeeds or fails.
    impl->ioc.run();
    // Written before the error check, so a refused handshake still reports its HTTP status.
    if (status) *status = static_cast<int>(res.result_int());
    if (ec) return nullptr;
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

bool WsClient::SendText(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    impl_->ws.write(net::buffer(text), ec);
    return !ec;
}

bool WsClient::SendTextInFrames(const std::string& text, std::size_t frame) {
    beast::error_code ec;
    impl_->ws.text(true);
    // For 150000 bytes in frames of 65536: pieces of 65536, 65536 and 18928, only the last marked
    // final, so together they form one message.
    for (std::size_t at = 0; at < text.size(); at += frame) {
        // Once the bridge has answered (a close), writing on would only meet a reset.
        if (impl_->ws.next_layer().available(ec) > 0) return false;
        const std::size_t n = std::min(frame, text.size() - at);
        impl_->ws.write_some(at + n == text.size(), net::buffer(text.data() + at, n), ec);
        if (ec) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WsClient::SendBinary(const std::string& bytes) {
    beast::error_code ec;
    impl_->ws.binary(true);
    impl_->ws.write(net::buffer(bytes), ec);
    return !ec;
}

bool WsClient::Ping() {
    beast::error_code ec;
    impl_->ws.ping({}, ec);
    return !ec;
}

int WsClient::pongs() const { return impl_->pongs; }

std::optional<Json> WsClient::Next(std::chrono::milliseconds limit) {
    if (closed_) return std::nullopt;
    SetReadLimit(impl_->ws.next_layer(), limit);
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec) {
        // A close frame that came is kept even when answering it failed (the bridge may
        // already have dropped the connection).
        closeCode_ = impl_->ws.reason().code;
        closeReason_ = std::string(impl_->ws.reason().reason.c_str());
        closed_ = true;
        return std::nullopt;
    }
    Json j = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    // A message that is not JSON comes back as a string, so the caller sees it instead of a
    // nullopt that would look like a close.
    if (j.is_discarded()) return Json("not JSON: " + beast::buffers_to_string(buffer.data()));
    return j;
}

Json WsClient::Call(const Json& id, const std::string& method, Json params) {
    SendText(Json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump());
    // Events are kept for EventsThrough; answers with another id are dropped. A close or timeout
    // ends the loop with a null Json.
    while (auto j = Next()) {
        if (j->contains("event")) {
            events_.push_back(*j);
            continue;
        }
        if (j->contains("id") && (*j)["id"] == id) return *j;
    }
    return Json();
}

std::vector<Json> WsClient::EventsThrough(const std::string& name) {
    std::vector<Json> seen;
    auto take = [&](const Json& e) {
        seen.push_back(e);
        return e["event"] == name;
    };
    // With kept events [A, B, name, C], returns A, B, name and keeps [C].
    for (std::size_t i = 0; i < events_.size(); ++i) {
        if (take(events_[i])) {
            events_.erase(events_.begin(), events_.begin() + static_cast<long>(i) + 1);
            return seen;
        }
    }
    // Every kept event is already in seen; from here non-event messages are skipped, each read
    // waiting up to 60 s.
    events_.clear();
    while (auto j = Next(std::chrono::seconds(60)))
        if (j->contains("event") && take(*j)) break;
    return seen;
}

void WsClient::Close() {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
    // Set whatever close returned, so Next reads nothing further.
    closed_ = true;
}

void WsClient::Drop() {
    beast::error_code ec;
    // Closes the TCP socket directly, so the bridge sees the connection drop with no close frame.
    impl_->ws.next_layer().close(ec);
    closed_ = true;
}

int PlainGet(std::uint16_t port, const std::string& target) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect({net::ip::address_v4::loopback(), port}, ec);
    if (ec) return 0;
    SetReadLimit(socket, std::chrono::seconds(10));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res, ec);
    // end_of_stream is accepted alongside success, since the server may end the stream by closing
    // after its answer.
    return ec && ec != http::error::end_of_stream ? 0 : static_cast<int>(res.result_int());
}

}  // namespace tgm::test
