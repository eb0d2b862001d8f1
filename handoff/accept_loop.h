#pragma once
// Accepts connections on one listening socket for as long as it is open and gives each, with
// its peer's address, to a handler. A failing accept (out of descriptors, most likely) pauses
// the loop 100 ms at a time instead of spinning on the error, and is said once for a run of
// failures, so that a flood never stops the server for good.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "handoff/net.h"

namespace tgm::handoff {

template <class Protocol>
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop<Protocol>> {
  public:
    using Acceptor = net::basic_socket_acceptor<Protocol>;
    using Socket = typename Protocol::socket;
    using Endpoint = typename Protocol::endpoint;
    using Handler = std::function<void(Socket socket, const Endpoint& peer)>;
    using Log = std::function<void(const std::string& line)>;

    AcceptLoop(Acceptor acceptor, Handler handler, Log log)
        : acceptor_(std::move(acceptor)),
          handler_(std::move(handler)),
          log_(std::move(log)),
          pause_(acceptor_.get_executor()) {}

    void Run() { DoAccept(); }
    void Close() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    }
    Endpoint local() const {
        beast::error_code ignored;
        return acceptor_.local_endpoint(ignored);
    }

  private:
    void DoAccept() {
        acceptor_.async_accept(
            peer_, [self = this->shared_from_this()](beast::error_code ec, Socket socket) {
                self->OnAccept(ec, std::move(socket));
            });
    }

    void OnAccept(beast::error_code ec, Socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            if (!pausing_)
                log_("cannot accept a connection: " + ec.message() + "; trying again every 100 ms");
            pausing_ = true;
            pause_.expires_after(std::chrono::milliseconds(100));
            pause_.async_wait([self = this->shared_from_this()](beast::error_code waitError) {
                if (!waitError && self->acceptor_.is_open()) self->DoAccept();
            });
            return;
        }
        pausing_ = false;
        handler_(std::move(socket), peer_);
        DoAccept();
    }

    Acceptor acceptor_;
    Handler handler_;
    Log log_;
    net::steady_timer pause_;
    Endpoint peer_;
    bool pausing_ = false;
};

}  // namespace tgm::handoff
