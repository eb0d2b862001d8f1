#pragma once
// Accepts connections on one listening socket and gives each to an HTTP session.

#include <memory>

#include "bridge/net.h"
#include "bridge/shared_state.h"

namespace tgm::bridge {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& ioc, tcp::acceptor acceptor, std::shared_ptr<SharedState> state);
    void Run();
    void Close();

private:
    void DoAccept();
    void OnAccept(beast::error_code ec, tcp::socket socket);

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    std::shared_ptr<SharedState> state_;
    net::steady_timer pause_;
};

}  // namespace tgm::bridge
