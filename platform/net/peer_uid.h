#pragma once
// Who holds the other end of a TCP connection made on this machine: the user of the peer's own
// socket, from the kernel's socket diagnostics (netlink NETLINK_SOCK_DIAG, an exact lookup by
// the connection's four addresses and ports), else from the tables /proc/net/tcp and
// /proc/net/tcp6. Loopback TCP is shared by every account of the machine, so a server meant for
// one user asks this before it reads a byte of a connection.
//
// A PeerUidLookup is used by one thread at a time; it keeps one netlink socket open between
// lookups. Lookups never block beyond a short kernel round trip.

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/base/unique_fd.h"

namespace tgm::peer {

enum class Source { Netlink, ProcNet };

struct ConnectionEnds;

class PeerUidLookup {
  public:
    // Opens the netlink socket; when it can't be opened, lookups use the /proc tables alone.
    PeerUidLookup();

    // The uid owning the socket at the other end of the connected TCP socket fd (IPv4 or IPv6,
    // an IPv4-mapped IPv6 address as IPv4). nullopt with *why set when it can't be told: the
    // peer is not on this machine, has gone (closed past the point of holding a socket, or in
    // TIME_WAIT, which keeps no owner), or neither source answers.
    std::optional<uid_t> Find(int fd, std::string* why);
    // The same for a connection whose ends the caller knows without asking its socket: peer as
    // accept gave it, own the connection's own end (a listener's address, when it is bound to
    // one address). Saves two system calls on a server's accepting path.
    std::optional<uid_t> Find(const sockaddr* peer, const sockaddr* own, std::string* why);
    // The same through one source alone.
    std::optional<uid_t> FindThrough(Source source, int fd, std::string* why);

  private:
    std::optional<uid_t> Find(const ConnectionEnds& ends, std::string* why);

    UniqueFd netlink_;
    unsigned sequence_ = 0;
};

}  // namespace tgm::peer
