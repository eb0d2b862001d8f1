#pragma once
// The bridge's registration with the dispatcher, which holds the page port for every user of the
// machine: over the dispatcher's Unix socket it receives each of its user's page connections
// and serves them as connections of its own (the user of each is checked again). When the
// dispatcher goes away the link is made again, once a second, for as long as the dispatcher's
// socket is there; when the socket is gone (the package was removed) or another bridge of the
// same user registered, the bridge stops.

#include <memory>
#include <string>

#include "bridge/net.h"
#include "bridge/shared_state.h"

namespace tgm::bridge {

class DispatcherLink : public std::enable_shared_from_this<DispatcherLink> {
  public:
    DispatcherLink(net::io_context& ioc, std::string path, std::shared_ptr<SharedState> state);
    void Run();
    void Close();

  private:
    void Connect();
    void OnConnect(beast::error_code ec);
    void WaitForMessage();
    void OnReadable(beast::error_code ec);
    void TakePage(int fd);
    // The channel ended or could not be made: again in a second, while the socket is there.
    void Lost(const std::string& why);

    net::io_context& ioc_;
    std::string path_;
    std::shared_ptr<SharedState> state_;
    unix_stream::socket channel_;
    net::steady_timer retry_;
    bool retrying_ = false;  // said once for a run of failed attempts
    bool closed_ = false;
};

}  // namespace tgm::bridge
