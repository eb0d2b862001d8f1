#include "bridge/page_session.h"

#include "hosting/wire.h"
#include "logging/log_escape.h"

namespace tgm::bridge {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;  // bytes taken from the page per read
}  // namespace

PageSession::PageSession(tcp::socket&& socket, std::string read, std::shared_ptr<SharedState> state,
                         std::string who)
    : ws_(std::move(socket), std::move(read)),
      state_(std::move(state)),
      who_(std::move(who)),
      drop_(ws_.get_executor()) {}

PageSession::~PageSession() {
    if (page_) state_->EndPage(page_);
}

void PageSession::Run(http::request<http::empty_body> req, hosting::HostOptions options) {
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = state_->settings().handshakeTimeout;
    limits.idle_timeout = state_->settings().idleTimeout;
    // A page that is open answers the pings (browsers do by themselves); one that is gone does not.
    limits.keep_alive_pings = true;
    ws_.set_option(limits);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "tgm-bridge"); }));
    // The size limit is kept here, not by the stream: on its own limit the stream drops the
    // connection while the page is still sending, so the page's next write meets a reset and
    // the page sees a lost connection instead of the 1009. Closing normally lets the page read it.
    ws_.read_message_max(0);
    // The control loads while the handshake completes; what it says waits in the queue.
    // The page's text is one line of the log, as in the control's own log.
    const std::string product =
        options.productId ? "productid " + EscapeForLog(*options.productId) : "no productid";
    page_ = state_->OpenPage(shared_from_this(), std::move(options));
    who_ = "page " + std::to_string(page_) + " " + who_;
    state_->Log(who_ + ": opened (" + product + ")");
    ws_.async_accept(req, beast::bind_front_handler(&PageSession::OnAccept, shared_from_this()));
}

void PageSession::OnAccept(beast::error_code ec) {
    if (ec) {
        state_->Log(who_ + ": handshake failed: " + ec.message());
        return;
    }
    accepted_ = true;
    DoRead();
    if (closing_)
        DoClose();
    else if (!queue_.empty())
        DoWrite();
}

void PageSession::DoRead() {
    ws_.async_read_some(buffer_, kReadChunk,
                        beast::bind_front_handler(&PageSession::OnRead, shared_from_this()));
}

void PageSession::OnRead(beast::error_code ec, std::size_t) {
    if (ec) {
        if (closeSent_)
            state_->Log(who_ + ": closed by the bridge (" + std::to_string(closeReason_.code) +
                        " " + std::string(closeReason_.reason.data(), closeReason_.reason.size()) +
                        ")");
        else if (ec == websocket::error::closed)
            state_->Log(who_ + ": closed by the page");
        else
            state_->Log(who_ + ": connection lost: " + ec.message());
        return;  // the last handler: the session ends and releases its control
    }
    if (closing_) {
        // What the page still sends is dropped until it answers the close.
        buffer_.consume(buffer_.size());
        DoRead();
        return;
    }
    if (buffer_.size() > state_->settings().maxMessage) {
        const std::string limit = std::to_string(state_->settings().maxMessage);
        state_->Log(who_ + ": a message over " + limit + " bytes; closed with 1009");
        buffer_.consume(buffer_.size());
        Close({websocket::close_code::too_big, "a message over " + limit + " bytes"});
        DoRead();
        return;
    }
    if (!ws_.is_message_done()) {
        DoRead();
        return;
    }
    if (ws_.got_binary()) {
        Send(hosting::wire::FormatError(
            {},
            "binary messages are not part of the protocol: send each request as a "
            "JSON text message"));
    } else if (!state_->Submit(page_, beast::buffers_to_string(buffer_.data()))) {
        state_->Log(who_ + ": too many requests wait for its control; closed with 1008");
        Close({websocket::close_code::policy_error, "too many requests wait for the control"});
    }
    buffer_.consume(buffer_.size());
    DoRead();
}

void PageSession::Send(std::string line) {
    if (closeSent_ || overflowed_) return;
    if (queued_ + line.size() > state_->settings().maxQueued) return Overflow();
    queued_ += line.size();
    queue_.push_back(std::move(line));
    if (accepted_ && !writing_) DoWrite();
}

void PageSession::DoWrite() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()),
                    beast::bind_front_handler(&PageSession::OnWrite, shared_from_this()));
}

void PageSession::OnWrite(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) return;  // the pending read sees the connection go
    queued_ -= queue_.front().size();
    queue_.pop_front();
    if (!queue_.empty())
        DoWrite();
    else if (closing_)
        DoClose();
}

void PageSession::Overflow() {
    overflowed_ = true;
    state_->Log(who_ + ": over " + std::to_string(state_->settings().maxQueued) +
                " bytes wait for the page to read them; closed with 1008");
    // What the page has not read is dropped; only a write under way goes on.
    while (queue_.size() > (writing_ ? 1u : 0u)) {
        queued_ -= queue_.back().size();
        queue_.pop_back();
    }
    if (page_) state_->EndPage(std::exchange(page_, 0));
    Close({websocket::close_code::policy_error, "the page does not read what it is sent"});
    // A page that reads nothing takes no close frame either.
    drop_.expires_after(state_->settings().handshakeTimeout);
    drop_.async_wait([weak = weak_from_this()](beast::error_code ec) {
        if (auto self = weak.lock(); self && !ec) beast::get_lowest_layer(self->ws_).close();
    });
}

void PageSession::Close(websocket::close_reason reason) {
    if (closing_) return;
    closing_ = true;
    closeReason_ = std::move(reason);
    if (accepted_ && !writing_) DoClose();
}

void PageSession::DoClose() {
    if (closeSent_ || !ws_.is_open()) return;
    closeSent_ = true;
    ws_.async_close(closeReason_,
                    beast::bind_front_handler(&PageSession::OnClose, shared_from_this()));
}

void PageSession::OnClose(beast::error_code) {
    // The pending read completes once the page answers the close (or the timeout passes).
}

}  // namespace tgm::bridge
