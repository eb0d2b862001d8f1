/*
 * Holds one bridge's Unix channel for the dispatcher. Send writes single-byte messages, optionally
 * with a descriptor, and never waits. The channel is read only to notice when the bridge's end
 * closes, and the gone callback runs at most once when that happens. Run must be called on an
 * object owned by a shared_ptr, because the pending wait keeps it alive through shared_from_this.
 * Close ends the channel without calling gone.
 */
#include "dispatch/registered_bridge.h"

namespace tgm::dispatch {

RegisteredBridge::RegisteredBridge(unix_stream::socket channel, uid_t uid,
                                   std::function<void()> gone)
    : channel_(std::move(channel)), uid_(uid), gone_(std::move(gone)) {
    beast::error_code ignored;
    // Non-blocking mode lets Send fail at once on a full channel instead of stalling the network
    // thread. It also makes read_some in OnReadable return would_block once the channel is
    // drained.
    channel_.non_blocking(true, ignored);
}

void RegisteredBridge::Run() {
    // This waits for readability instead of starting a read, so OnReadable can drain the channel
    // synchronously. Each pending wait holds a shared_ptr to this object.
    channel_.async_wait(
        unix_stream::socket::wait_read,
        beast::bind_front_handler(&RegisteredBridge::OnReadable, shared_from_this()));
}

sockets::SendResult RegisteredBridge::Send(char tag, int fd) {
    if (!channel_.is_open()) return sockets::SendResult::Gone;
    return sockets::SendMessage(channel_.native_handle(), tag, fd);
}

void RegisteredBridge::Close() {
    // Clearing gone_ before closing keeps Close from ever leading to the callback, and releases
    // whatever the callback captured.
    gone_ = nullptr;
    beast::error_code ignored;
    channel_.close(ignored);
}

void RegisteredBridge::OnReadable(beast::error_code ec) {
    // A wait aborted by Close, or a channel that is already closed, ends quietly without calling
    // gone.
    if (ec == net::error::operation_aborted || !channel_.is_open()) return;
    char dropped[256];
    for (;;) {
        // A wait that itself failed skips the read and falls through to the break. For example,
        // 300 bytes from the bridge are read as 256 and then 44; the next read gives would_block
        // and the watch resumes. The peer closing gives eof, which breaks the loop.
        if (!ec) channel_.read_some(net::buffer(dropped), ec);
        if (ec == net::error::would_block || ec == net::error::try_again) return Run();
        if (ec) break;
    }
    // The bridge closed its end (or the channel failed): it takes no more pages.
    beast::error_code ignored;
    channel_.close(ignored);
    // std::exchange empties gone_ before the call, so a second pass can never call it again.
    if (auto gone = std::exchange(gone_, nullptr)) gone();
}

}  // namespace tgm::dispatch
