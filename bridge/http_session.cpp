/*
 * Judges one accepted connection's first request in a fixed order and logs a reason for each
 * refusal. Run reads the header under the handshake timeout. OnRead then refuses through Refuse (a
 * status line, then OnWrite half-closes), or through RefusePage (an accepted WebSocket closed with
 * 4003). Otherwise it passes the socket, the bytes read past the request and the page's options to
 * a PageSession. The object lives only while a pending handler holds it.
 */
#include "bridge/http_session.h"

#include "bridge/handshake_rules.h"
#include "bridge/machine_settings.h"
#include "bridge/page_session.h"
#include "handoff/protocol.h"
#include "handoff/refused_page.h"

namespace tgm::bridge {
namespace {

// The close code of a page whose Origin the bridge refuses.
constexpr std::uint16_t kPageRefused = 4003;

// Quotes a header value for the log and the status line. Each quote and each byte outside
// printable ASCII becomes '?', so the value cannot break a line.
std::string Quoted(beast::string_view s) {
    std::string out = "\"";
    for (char c : s) out += (c >= 0x20 && c < 0x7f && c != '"') ? c : '?';
    return out + "\"";
}

}  // namespace

HttpSession::HttpSession(tcp::socket&& socket, std::string peer, std::shared_ptr<SharedState> state)
    : stream_(std::move(socket)), state_(std::move(state)), peer_(std::move(peer)) {}

void HttpSession::Run() {
    // A fresh parser for the one request; header_limit bounds what is read before the header ends.
    parser_.emplace();
    parser_->header_limit(handoff::kHeaderLimit);
    stream_.expires_after(state_->settings().handshakeTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnRead, shared_from_this()));
}

void HttpSession::OnRead(beast::error_code ec, std::size_t) {
    // A peer that closes before sending anything is not logged.
    if (ec == http::error::end_of_stream) return;
    if (ec) {
        state_->Log("refused " + peer_ + ": unreadable request (" + ec.message() + ")");
        return;
    }
    auto req = parser_->release();
    // The order of checks decides the status when a request has several faults. A wrong Host beats
    // a bad productid, and a bad productid gets 400 before the Origin is judged.
    if (state_->stopping())
        return Refuse(http::status::service_unavailable, "the game manager is stopping");
    if (!websocket::is_upgrade(req))
        return Refuse(http::status::not_found, "not a WebSocket upgrade");
    PageTarget target = ReadPageTarget(View(req.target()));
    if (!target.found)
        return Refuse(http::status::not_found, "no page lives at " + Quoted(req.target()));
    // The port compared is the one this connection reached. If it cannot be read, the request is
    // refused as a wrong Host.
    const std::uint16_t port = stream_.socket().local_endpoint(ec).port();
    if (ec || !IsOwnHost(View(req[http::field::host]), port))
        return Refuse(http::status::forbidden, "Host " + Quoted(req[http::field::host]) +
                                                   " is not the bridge's own address");
    if (req.find(http::field::origin) == req.end())
        return Refuse(http::status::forbidden, "no Origin: only a web page may connect");
    if (!target.error.empty()) return Refuse(http::status::bad_request, target.error);
    // HttpPagesAllowed reads the machine setting at the moment it is asked.
    auto page = SitePageOfOrigin(View(req[http::field::origin]), HttpPagesAllowed);
    if (!page) return RefusePage(std::move(req));
    // Fullness is checked last, so a refused Origin gets 4003 even when every slot is taken.
    if (state_->Full())
        return Refuse(
            http::status::service_unavailable,
            "already " + std::to_string(state_->settings().maxPages) + " pages connected");

    hosting::HostOptions options;
    options.page = *page;
    options.productId = target.productId;
    // The WebSocket stream keeps its own timeouts from here on.
    stream_.expires_never();
    std::string who = "(" + *page + " at " + peer_ + ")";
    // The page's first message may have come with its request.
    std::string read = beast::buffers_to_string(buffer_.data());
    // release_socket leaves this session's stream empty, so its part ends here.
    std::make_shared<PageSession>(stream_.release_socket(), std::move(read), state_, std::move(who))
        ->Run(std::move(req), std::move(options));
}

void HttpSession::RefusePage(http::request<http::empty_body> req) {
    state_->Log("refused " + peer_ + ": Origin " + Quoted(req[http::field::origin]) +
                " may not drive the game manager (" + std::to_string(kPageRefused) + ")");
    // Timeouts are cleared before the socket leaves; RefusedPage sets its own from the handshake
    // timeout.
    stream_.expires_never();
    std::make_shared<handoff::RefusedPage>(stream_.release_socket(),
                                           state_->settings().handshakeTimeout)
        ->Run(std::move(req), {static_cast<websocket::close_code>(kPageRefused),
                               "this page may not drive the game manager"});
}

void HttpSession::Refuse(http::status status, const std::string& why) {
    state_->Log("refused " + peer_ + ": " + why + " (" + std::to_string(static_cast<int>(status)) +
                ")");
    // The reason rides in the status line; no body, and no CORS header ever.
    response_ = std::make_shared<http::response<http::empty_body>>(status, 11);
    response_->reason(why);
    response_->set(http::field::server, "tgm-bridge");
    response_->keep_alive(false);
    // Sets the length headers for the empty body, with Connection: close from the line above.
    response_->prepare_payload();
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&HttpSession::OnWrite, shared_from_this()));
}

void HttpSession::OnWrite(beast::error_code ec, std::size_t) {
    if (ec) return;
    // Only sending is shut down; the socket closes when the last reference to the session goes.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace tgm::bridge
