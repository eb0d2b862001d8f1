#pragma once
// One user's bridge as the dispatcher holds it: the channel the bridge opened, on which it is
// given its user's page connections. The dispatcher only writes to it; what the bridge sends is
// read and dropped, so that its end (the bridge went) is seen at once.

#include <sys/types.h>

#include <functional>
#include <memory>

#include "handoff/net.h"
#include "platform/net/descriptor_channel.h"

namespace tgm::dispatch {

using namespace handoff;

class RegisteredBridge : public std::enable_shared_from_this<RegisteredBridge> {
  public:
    // gone is called once, on the network thread, when the bridge closes its channel.
    RegisteredBridge(unix_stream::socket channel, uid_t uid, std::function<void()> gone);
    // Watches the channel for its end.
    void Run();
    // Never waits: a bridge that does not take its pages fills its channel, and is told Full.
    sockets::SendResult Send(char tag, int fd = -1);
    // Closes the channel; gone is not called.
    void Close();
    uid_t uid() const { return uid_; }

  private:
    void OnReadable(beast::error_code ec);

    unix_stream::socket channel_;
    uid_t uid_;
    std::function<void()> gone_;
};

}  // namespace tgm::dispatch
