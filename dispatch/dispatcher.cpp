/*
 * Routes each page's TCP connection to the bridge of the user who owns it, and refuses it with a
 * WebSocket close code when that user has no bridge or the bridge is busy. ServePages and
 * ServeBridges each wrap an acceptor in an AcceptLoop whose callbacks hold only a weak pointer to
 * the dispatcher, and each records a closer for Shutdown. Registered bridges are kept by uid, with
 * a newer one replacing any older. Refused pages are answered by UnservedPage, limited in number
 * through the use count of unserved_.
 */
#include "dispatch/dispatcher.h"

#include <cstdio>

#include "dispatch/unserved_page.h"
#include "handoff/accept_loop.h"
#include "handoff/protocol.h"

namespace tgm::dispatch {
namespace {

// A code from the WebSocket range kept for applications; pages see it with the reason below.
constexpr std::uint16_t kNoBridge = 4004;
const char kNoBridgeReason[] = "no game manager runs for this user";

}  // namespace

Dispatcher::Dispatcher(Settings settings) : settings_(settings) {}

void Dispatcher::Log(const std::string& line) {
    // Built as one string and written with one fwrite, then flushed, so each line reaches stderr
    // whole.
    const std::string text = "tgm-dispatcher: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void Dispatcher::ServePages(tcp::acceptor acceptor) {
    beast::error_code ignored;
    // The listening address is taken once, because the peer lookup needs both ends of each
    // connection.
    const tcp::endpoint own = acceptor.local_endpoint(ignored);
    auto loop = std::make_shared<AcceptLoop<tcp>>(
        std::move(acceptor),
        [weak = weak_from_this(), own](tcp::socket socket, const tcp::endpoint& peer) {
            if (auto self = weak.lock()) self->OnPage(std::move(socket), peer, own);
        },
        &Dispatcher::Log);
    // Closers hold weak pointers, so Shutdown closes only loops that are still alive.
    closers_.push_back([w = std::weak_ptr(loop)] {
        if (auto l = w.lock()) l->Close();
    });
    loop->Run();
}

void Dispatcher::ServeBridges(unix_stream::acceptor acceptor) {
    auto loop = std::make_shared<AcceptLoop<unix_stream>>(
        std::move(acceptor),
        [weak = weak_from_this()](unix_stream::socket channel, const unix_stream::endpoint&) {
            if (auto self = weak.lock()) self->OnBridge(std::move(channel));
        },
        &Dispatcher::Log);
    closers_.push_back([w = std::weak_ptr(loop)] {
        if (auto l = w.lock()) l->Close();
    });
    loop->Run();
}

void Dispatcher::Shutdown() {
    for (auto& close : closers_) close();
    for (auto& [uid, bridge] : bridges_) bridge->Close();
    bridges_.clear();
}

void Dispatcher::OnPage(tcp::socket socket, const tcp::endpoint& peer, const tcp::endpoint& own) {
    std::string why;
    // When the peer's uid cannot be found, the socket is simply dropped as it goes out of scope,
    // with no handshake answered.
    const auto uid = peers_.Find(peer.data(), own.data(), &why);
    if (!uid) {
        Log("closed " + Describe(peer) + ": its user cannot be told (" + why + ")");
        return;
    }
    const std::string user = "uid " + std::to_string(*uid);
    if (auto it = bridges_.find(*uid); it != bridges_.end()) {
        switch (it->second->Send(kPage, socket.native_handle())) {
            case sockets::SendResult::Sent:
                return;  // the bridge has its own descriptor now; ours closes
            case sockets::SendResult::Full:
                Log("refused " + Describe(peer) + " of " + user +
                    ": its bridge takes no connection now (1013)");
                return Refuse(std::move(socket), {websocket::close_code::try_again_later,
                                                  "the game manager is busy; try again"});
            // A bridge whose channel is gone is closed and forgotten. The page then falls through
            // to the 4004 refusal below.
            case sockets::SendResult::Gone:
                Log("the bridge of " + user + " went away");
                it->second->Close();
                bridges_.erase(it);
                break;
        }
    }
    Log("refused " + Describe(peer) + ": no bridge of " + user + " runs (" +
        std::to_string(kNoBridge) + ")");
    Refuse(std::move(socket), {static_cast<websocket::close_code>(kNoBridge), kNoBridgeReason});
}

void Dispatcher::Refuse(tcp::socket socket, websocket::close_reason reason) {
    // The use count includes unserved_ itself plus one per page being answered, so minus one is
    // their number. At maxUnserved, the socket closes unanswered on return.
    if (static_cast<std::size_t>(unserved_.use_count() - 1) >= settings_.maxUnserved) {
        if (!saidFull_)
            Log("already " + std::to_string(settings_.maxUnserved) +
                " refused pages wait for their answer; more are closed unanswered");
        saidFull_ = true;
        return;
    }
    // Re-arms the one-time notice once a refused page is answered again.
    saidFull_ = false;
    std::make_shared<UnservedPage>(std::move(socket), settings_.handshakeTimeout, std::move(reason),
                                   unserved_)
        ->Run();
}

void Dispatcher::OnBridge(unix_stream::socket channel) {
    const auto uid = sockets::UnixPeerUid(channel.native_handle());
    if (!uid) {
        Log("closed a bridge's connection whose user cannot be told");
        return;
    }
    const std::string user = "uid " + std::to_string(*uid);
    auto bridge = std::make_shared<RegisteredBridge>(
        std::move(channel), *uid, [weak = weak_from_this(), uid = *uid, user] {
            auto self = weak.lock();
            if (!self) return;
            self->bridges_.erase(uid);
            Log("the bridge of " + user + " went away");
        });
    // kRegistered is sent before the bridge enters the map, so a bridge that cannot take it is
    // never registered.
    if (bridge->Send(kRegistered) != sockets::SendResult::Sent) {
        bridge->Close();
        Log("a bridge of " + user + " went away before it was registered");
        return;
    }
    // The newest bridge of a user is the one the user started last: the older one is told and
    // let go (it stops), and the pages go to the new one.
    if (auto old = bridges_.find(*uid); old != bridges_.end()) {
        old->second->Send(kReplaced);
        old->second->Close();
        Log("a new bridge of " + user + " replaces its older one");
    } else {
        Log("the bridge of " + user + " registered");
    }
    // Assigning drops the dispatcher's reference to any older bridge of this uid.
    bridges_[*uid] = bridge;
    bridge->Run();
}

}  // namespace tgm::dispatch
