#pragma once
// What every connection of the bridge shares, on the network thread only: the door every
// connection passes, the pages and their control threads, the log, and the way out.
//
// A page's control thread belongs here, not to its session: the session may end (the page
// closed or dropped) while its control is still inside a call, and the network thread must
// never wait for that. The thread is stopped when its page ends and joined here once it has
// released its control and said so.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/net.h"
#include "bridge/settings.h"
#include "hosting/control_thread.h"
#include "platform/net/peer_uid.h"

namespace tgm::bridge {

class PageSession;

class SharedState : public std::enable_shared_from_this<SharedState> {
  public:
    SharedState(net::io_context& ioc, Settings settings);

    const Settings& settings() const { return settings_; }
    // The user the bridge runs as: the only one whose connections it serves.
    unsigned ownUid() const { return ownUid_; }
    // One line on standard error, "tgm bridge: " first.
    void Log(const std::string& line) const;

    // A connection accepted on the bridge's own port or handed over by the dispatcher, with its
    // two ends. Loopback TCP is open to every account of the machine, and a script of another
    // account can send any header: so the kernel is asked first whose connection it is, and one
    // of another user (or of one that can't be told) is closed before a byte is read, with one
    // line naming its uid. The bridge's own user's connection goes on to an HTTP session.
    void Serve(tcp::socket socket, const tcp::endpoint& peer, const tcp::endpoint& own);

    // What a shutdown closes first: the listeners, the link to the dispatcher.
    void OnShutdown(std::function<void()> close);
    bool stopping() const { return stopping_; }
    // A page that closed frees its slot at once, even while its control finishes a call; such
    // controls are bounded too, as many again as the pages.
    bool Full() const {
        return liveSessions_ >= settings_.maxPages || pages_.size() >= 2 * settings_.maxPages;
    }
    // Controls whose threads have not ended yet, of open pages and of closed ones.
    std::size_t ControlsRunning() const { return pages_.size(); }

    // Starts the page's control on a thread of its own; its output goes to the session.
    // Gives the page's number.
    std::uint64_t OpenPage(const std::shared_ptr<PageSession>& session,
                           hosting::HostOptions options);
    // Queues a request of the page; false when too much already waits.
    bool Submit(std::uint64_t page, std::string line);
    // The page's socket is gone: its control is released as soon as its thread is free.
    void EndPage(std::uint64_t page);

    // SIGTERM/SIGINT: no new connections, every page closed with a close frame, every control
    // released; the network thread's run ends once the pages are gone (or after a grace).
    void Shutdown();
    // After the run: waits up to the exit grace for the control threads; false when some
    // control is still inside a call.
    bool JoinPages();

  private:
    struct Page {
        std::unique_ptr<hosting::ControlThread> thread;
        std::weak_ptr<PageSession> session;
    };

    void Reap(std::uint64_t page);
    void StopWhenIdle();

    net::io_context& ioc_;
    Settings settings_;
    unsigned ownUid_;
    std::map<std::uint64_t, Page> pages_;
    std::uint64_t nextPage_ = 1;
    std::vector<std::function<void()>> closers_;
    peer::PeerUidLookup peers_;
    std::size_t liveSessions_ = 0;
    bool stopping_ = false;
    bool joining_ = false;
    net::steady_timer grace_;
};

}  // namespace tgm::bridge
