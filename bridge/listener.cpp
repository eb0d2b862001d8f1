#include "bridge/listener.h"

#include "bridge/http_session.h"

namespace tgm::bridge {

Listener::Listener(net::io_context& ioc, tcp::acceptor acceptor, std::shared_ptr<SharedState> state)
    : ioc_(ioc), acceptor_(std::move(acceptor)), state_(std::move(state)), pause_(ioc) {
    beast::error_code ec;
    own_ = acceptor_.local_endpoint(ec);
}

void Listener::Run() { DoAccept(); }

void Listener::Close() {
    beast::error_code ec;
    acceptor_.close(ec);
    pause_.cancel();
}

void Listener::DoAccept() {
    acceptor_.async_accept(ioc_, peer_,
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
}

void Listener::OnAccept(beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        // Out of descriptors, most likely: pause instead of spinning on the error, and say so
        // once for a run of failures.
        if (!pausing_)
            state_->Log("cannot accept a connection: " + ec.message() +
                        "; trying again every 100 ms");
        pausing_ = true;
        pause_.expires_after(std::chrono::milliseconds(100));
        pause_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError && self->acceptor_.is_open()) self->DoAccept();
        });
        return;
    }
    pausing_ = false;
    std::string why;
    const auto uid = peers_.Find(peer_.data(), own_.data(), &why);
    if (!uid || *uid != state_->ownUid()) {
        beast::error_code ignored;
        state_->Log("refused " + Describe(peer_) + ": " +
                    (uid ? "a connection of uid " + std::to_string(*uid) +
                               ", not the bridge's own user (uid " +
                               std::to_string(state_->ownUid()) + ")"
                         : "its user cannot be told (" + why + ")"));
        socket.close(ignored);
        DoAccept();
        return;
    }
    // Each message goes out as one small write: waiting to coalesce it (Nagle) would hold an
    // event behind the page's delayed acknowledgement of the message before it.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), Describe(peer_), state_)->Run();
    DoAccept();
}

}  // namespace tgm::bridge
