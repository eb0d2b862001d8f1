#pragma once
// The dispatcher: it holds the page port for every user of the machine and gives each page
// connection to its own user's bridge. The kernel tells whose a connection is (the peer's uid,
// as the bridge itself asks); the bridges register on a Unix socket, where the kernel tells
// whose each is. A page whose user has no bridge gets its handshake answered and closed with
// 4004; a page whose bridge does not take its connections now (its channel is full) with 1013.
// Everything runs on one thread and nothing waits: per connection the dispatcher keeps only
// what answering a refused handshake needs, for a bounded number of them and a bounded time.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/registered_bridge.h"
#include "handoff/net.h"
#include "platform/net/peer_uid.h"

namespace tgm::dispatch {

using namespace handoff;

struct Settings {
    // From a refused page's connection to the end of its closing handshake.
    std::chrono::seconds handshakeTimeout{10};
    // Refused pages being answered at once; beyond, a refused page is closed unanswered.
    std::size_t maxUnserved = 128;
};

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
  public:
    explicit Dispatcher(Settings settings);

    // Starts serving pages on a listening TCP socket of the loopback interface.
    void ServePages(tcp::acceptor acceptor);
    // Starts taking registrations of bridges on a listening Unix socket.
    void ServeBridges(unix_stream::acceptor acceptor);
    // No more connections; every bridge's channel closed.
    void Shutdown();

    // One line on standard error, "tgm-dispatcher: " first.
    static void Log(const std::string& line);

  private:
    void OnPage(tcp::socket socket, const tcp::endpoint& peer, const tcp::endpoint& own);
    void OnBridge(unix_stream::socket channel);
    void Refuse(tcp::socket socket, websocket::close_reason reason);

    Settings settings_;
    peer::PeerUidLookup peers_;
    std::map<uid_t, std::shared_ptr<RegisteredBridge>> bridges_;
    // Held by each refused page while it is answered: its use count is their number.
    std::shared_ptr<int> unserved_ = std::make_shared<int>(0);
    bool saidFull_ = false;  // said once for a run of refused pages closed unanswered
    std::vector<std::function<void()>> closers_;
};

}  // namespace tgm::dispatch
