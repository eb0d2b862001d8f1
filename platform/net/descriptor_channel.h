#pragma once
// A channel between two processes of this machine over a connected Unix stream socket that
// carries one-byte messages, each of which may bring one open descriptor along (SCM_RIGHTS):
// how one process gives another a connection it accepted. And who is at the other end of such
// a socket (SO_PEERCRED).
//
// Both calls never block: a channel whose other end does not read fills, and the sender is told
// so rather than held.

#include <sys/types.h>

#include <optional>

#include "platform/base/unique_fd.h"

namespace tgm::sockets {

enum class SendResult {
    Sent,
    Full,  // the other end reads too slowly: nothing was sent
    Gone,  // the other end has closed the channel
};

// Sends the byte tag, with a duplicate of fd when fd >= 0 (the sender keeps its own).
SendResult SendMessage(int channel, char tag, int fd = -1);

enum class ReceiveResult {
    Got,
    Nothing,  // nothing waits now
    Ended,    // the other end closed the channel (or it failed)
};

// Takes one message: its tag, and in *fd the descriptor that came with it (close-on-exec), or
// an empty owner. Descriptors beyond the first one a message brings are closed.
ReceiveResult ReceiveMessage(int channel, char* tag, UniqueFd* fd);

// The effective uid of the process at the other end of a connected Unix socket, as it was when
// it connected; nullopt when the socket is not one.
std::optional<uid_t> UnixPeerUid(int fd);

}  // namespace tgm::sockets
