/*
 * Reads the handshake request of a page connection that has no bridge, within a deadline and a
 * header limit. A WebSocket upgrade is passed to RefusedPage together with the close reason and
 * the slot. Any other outcome just returns from OnRead; when the last handler's shared_ptr is
 * gone, the stream and the socket close with no answer.
 */
#include "dispatch/unserved_page.h"

#include "handoff/protocol.h"
#include "handoff/refused_page.h"

namespace tgm::dispatch {

UnservedPage::UnservedPage(tcp::socket&& socket, std::chrono::seconds timeout,
                           websocket::close_reason reason, std::shared_ptr<void> slot)
    : stream_(std::move(socket)),
      timeout_(timeout),
      reason_(std::move(reason)),
      slot_(std::move(slot)) {}

void UnservedPage::Run() {
    // Run is the only place that makes the parser; OnRead takes its message out with release.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The request never grows the buffer past the header limit.
    buffer_.max_size(kHeaderLimit);
    // The deadline covers the whole header read. When it expires, async_read fails and OnRead
    // drops the page.
    stream_.expires_after(timeout_);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&UnservedPage::OnRead, shared_from_this()));
}

void UnservedPage::OnRead(beast::error_code ec, std::size_t) {
    // Any error, such as a header over kHeaderLimit, a timeout or a reset, leaves the page closed
    // unanswered.
    if (ec) return;
    auto req = parser_->release();
    if (!websocket::is_upgrade(req)) return;
    // The tcp_stream's deadline is cleared before the socket leaves it; from here on, RefusedPage
    // bounds the connection with its own timeout.
    stream_.expires_never();
    std::make_shared<RefusedPage>(stream_.release_socket(), timeout_, std::move(slot_))
        ->Run(std::move(req), std::move(reason_));
}

}  // namespace tgm::dispatch
