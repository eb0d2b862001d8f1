#pragma once
// Accepts connections on one listening socket and gives each to an HTTP session, once the
// kernel has told that the connection comes from the bridge's own user: loopback TCP is open to
// every account of the machine, and a script of another account can send any header. A
// connection of another user (or of one that can't be told) is closed before a byte is read.

#include <memory>

#include "bridge/net.h"
#include "bridge/shared_state.h"
#include "platform/net/peer_uid.h"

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
    bool pausing_ = false;
    peer::PeerUidLookup peers_;
    tcp::endpoint own_;   // the listening address: each connection's own end
    tcp::endpoint peer_;  // of the connection being accepted
};

}  // namespace tgm::bridge
