/*
 * Keeps a Unix-socket channel to a dispatcher and turns its messages into bridge actions. Run
 * calls Connect; a successful connect leads to WaitForMessage, and OnReadable drains every ready
 * message before waiting again, each callback holding the link through shared_from_this. Page
 * messages carry descriptors that become TCP sockets handed to the shared state's Serve. A lost
 * channel is retried each second while the socket path exists; otherwise, as on a replaced
 * message, the link closes and shuts the shared state down. Close sets closed_, which each
 * callback checks first.
 */
#include "bridge/dispatcher_link.h"

#include <filesystem>
#include <system_error>

#include "handoff/protocol.h"
#include "platform/net/descriptor_channel.h"

namespace tgm::bridge {

DispatcherLink::DispatcherLink(net::io_context& ioc, std::string path,
                               std::shared_ptr<SharedState> state)
    : ioc_(ioc), path_(std::move(path)), state_(std::move(state)), channel_(ioc), retry_(ioc) {}

void DispatcherLink::Run() { Connect(); }

void DispatcherLink::Close() {
    closed_ = true;
    beast::error_code ignored;
    channel_.close(ignored);
    retry_.cancel();
}

// Closes any earlier channel so a retry connects on a fresh socket.
void DispatcherLink::Connect() {
    beast::error_code ignored;
    channel_.close(ignored);
    channel_.async_connect(
        unix_stream::endpoint(path_),
        beast::bind_front_handler(&DispatcherLink::OnConnect, shared_from_this()));
}

void DispatcherLink::OnConnect(beast::error_code ec) {
    if (closed_) return;
    if (ec) return Lost("cannot reach the dispatcher at " + path_ + ": " + ec.message());
    WaitForMessage();
}

void DispatcherLink::WaitForMessage() {
    channel_.async_wait(unix_stream::socket::wait_read,
                        beast::bind_front_handler(&DispatcherLink::OnReadable, shared_from_this()));
}

void DispatcherLink::OnReadable(beast::error_code ec) {
    if (closed_) return;
    if (ec) return Lost("the channel to the dispatcher failed: " + ec.message());
    for (;;) {
        char tag = 0;
        UniqueFd fd;
        switch (sockets::ReceiveMessage(channel_.native_handle(), &tag, &fd)) {
            case sockets::ReceiveResult::Nothing:
                return WaitForMessage();
            case sockets::ReceiveResult::Ended:
                return Lost("the dispatcher closed its channel");
            case sockets::ReceiveResult::Got:
                break;
        }
        if (tag == handoff::kRegistered) {
            // Clears the retry flag, so a later loss is logged again.
            retrying_ = false;
            state_->Log("registered with the dispatcher at " + path_ +
                        ": this user's pages come through it");
        } else if (tag == handoff::kPage && fd.valid()) {
            TakePage(fd.release());
        } else if (tag == handoff::kReplaced) {
            state_->Log(
                "another bridge of this user registered with the dispatcher; this one stops");
            Close();
            state_->Shutdown();
            return;
        }
    }
}

void DispatcherLink::TakePage(int fd) {
    // The descriptor's family decides the socket's protocol.
    beast::error_code ec;
    tcp::socket socket(ioc_);
    // Assigned as IPv4 first only to read its endpoints; the real family is applied below.
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        state_->Log("a page's connection from the dispatcher is unusable: " + ec.message());
        UniqueFd close(fd);
        return;
    }
    const tcp::endpoint own = socket.local_endpoint(ec);
    const tcp::endpoint peer = ec ? tcp::endpoint() : socket.remote_endpoint(ec);
    if (ec) {
        state_->Log("a page's connection from the dispatcher has no two ends: " + ec.message());
        // The socket still owns the descriptor here, and its destruction closes it.
        return;
    }
    if (own.protocol() != tcp::v4()) socket.assign(own.protocol(), socket.release(), ec);
    state_->Serve(std::move(socket), peer, own);
}

void DispatcherLink::Lost(const std::string& why) {
    std::error_code missing;
    if (!std::filesystem::exists(path_, missing)) {
        state_->Log(why + "; the dispatcher's socket " + path_ + " is gone, so the bridge stops");
        Close();
        state_->Shutdown();
        return;
    }
    // Only the first failure of a retry run is logged.
    if (!retrying_) state_->Log(why + "; trying again every second");
    retrying_ = true;
    beast::error_code ignored;
    channel_.close(ignored);
    retry_.expires_after(std::chrono::seconds(1));
    // Close cancels the timer, and closed_ stops a wait that had already fired.
    retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && !self->closed_) self->Connect();
    });
}

}  // namespace tgm::bridge
