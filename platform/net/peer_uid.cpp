/*
 * Finds the uid that owns the peer's socket of a local TCP connection. Both ends are normalized
 * into ConnectionEnds, with IPv4-mapped IPv6 addresses folded to IPv4. PeerUidLookup first asks
 * NETLINK_SOCK_DIAG for the socket whose source is the peer and whose destination is our end. Only
 * a Failed answer leads to a scan of /proc/net/tcp or tcp6 for the same pair; Absent is final. A
 * per-lookup sequence number tags each netlink question, so stale replies to an earlier question
 * are skipped.
 */
#include "platform/net/peer_uid.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tgm::peer {

// The connection as the peer's socket sees it: its local end is our remote one.
struct ConnectionEnds {
    int family = AF_INET;
    // Only the first addressBytes() bytes are used: 4 for IPv4, 16 for IPv6.
    unsigned char peerAddress[16] = {};
    unsigned char ownAddress[16] = {};
    std::uint16_t peerPort = 0;  // host order
    std::uint16_t ownPort = 0;
    std::size_t addressBytes() const { return family == AF_INET ? 4 : 16; }
};

namespace {

// An IPv4 peer reached through a dual-stack IPv6 socket holds an IPv4 socket of its own.
void TakeAddress(const sockaddr_storage& s, int* family, unsigned char* address,
                 std::uint16_t* port) {
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        *family = AF_INET;
        std::memcpy(address, &a.sin_addr, 4);
        *port = ntohs(a.sin_port);
        return;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    *port = ntohs(a.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        *family = AF_INET;
        std::memcpy(address, a.sin6_addr.s6_addr + 12, 4);
    } else {
        *family = AF_INET6;
        std::memcpy(address, a.sin6_addr.s6_addr, 16);
    }
}

bool TakeEnds(const sockaddr_storage& peer, const sockaddr_storage& own, ConnectionEnds* ends,
              std::string* why) {
    // Both addresses must be the same IP family; a Unix socket or a mixed pair is rejected before
    // any address is read.
    if ((own.ss_family != AF_INET && own.ss_family != AF_INET6) ||
        own.ss_family != peer.ss_family) {
        *why = "not a TCP connection over IPv4 or IPv6";
        return false;
    }
    int ownFamily = 0;
    TakeAddress(own, &ownFamily, ends->ownAddress, &ends->ownPort);
    TakeAddress(peer, &ends->family, ends->peerAddress, &ends->peerPort);
    // After unmapping, one end may be IPv4 and the other true IPv6; no single table row can match
    // such a pair.
    if (ownFamily != ends->family) {
        *why = "the connection's ends are of two address families";
        return false;
    }
    return true;
}

bool ReadEnds(int fd, ConnectionEnds* ends, std::string* why) {
    sockaddr_storage own{}, peer{};
    socklen_t ownLen = sizeof own, peerLen = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
        *why = std::string("the connection has no two ends: ") + std::strerror(errno);
        return false;
    }
    return TakeEnds(peer, own, ends, why);
}

bool CopyEnds(const sockaddr* peer, const sockaddr* own, ConnectionEnds* ends, std::string* why) {
    sockaddr_storage p{}, o{};
    // Copies only as many bytes as the family implies, since the caller's pointer may address a
    // sockaddr_in shorter than sockaddr_storage.
    const auto size = [](const sockaddr* a) {
        return a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    };
    std::memcpy(&p, peer, size(peer));
    std::memcpy(&o, own, size(own));
    return TakeEnds(p, o, ends, why);
}

// /proc/net/tcp prints each 32-bit word of an address as the number it is in memory.
std::string ProcAddress(const unsigned char* address, std::size_t bytes, std::uint16_t port) {
    std::string text;
    char word[9];
    for (std::size_t i = 0; i < bytes; i += 4) {
        std::uint32_t w;
        std::memcpy(&w, address + i, 4);
        std::snprintf(word, sizeof word, "%08X", w);
        text += word;
    }
    char tail[6];
    std::snprintf(tail, sizeof tail, ":%04X", port);
    return text + tail;
}

// The st column shows TIME_WAIT as "06".
constexpr const char* kTimeWait = "06";
constexpr const char* kAbsent = "no socket of this machine holds the other end";

enum class Answer { Found, Absent, Failed };

Answer AskTable(const ConnectionEnds& ends, uid_t* uid, std::string* why) {
    std::ifstream table(ends.family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!table) {
        *why = "the kernel's TCP table cannot be read";
        return Answer::Failed;
    }
    // The peer's socket lists the peer's end as its local address, so the row sought has local =
    // peer and remote = own.
    const std::string local = ProcAddress(ends.peerAddress, ends.addressBytes(), ends.peerPort);
    const std::string remote = ProcAddress(ends.ownAddress, ends.addressBytes(), ends.ownPort);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, l, r, state, queues, timer, retransmits;
        long owner = -1;
        // The columns are sl, local, remote, st, tx:rx queues, timer, retransmits and uid; a line
        // that doesn't parse is skipped.
        if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> owner))
            continue;
        // A TIME_WAIT row has no owner and is passed over; a later row with the same ends may
        // still match.
        if (l == local && r == remote && state != kTimeWait && owner >= 0) {
            *uid = static_cast<uid_t>(owner);
            return Answer::Found;
        }
    }
    *why = kAbsent;
    return Answer::Absent;
}

Answer AskNetlink(int netlink, unsigned sequence, const ConnectionEnds& ends, uid_t* uid,
                  std::string* why) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<std::uint8_t>(ends.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set so a socket in any state matches; TIME_WAIT is sorted out in the
    // reply.
    message.request.idiag_states = ~0u;
    // The socket sought is the peer's: its source is our remote end.
    message.request.id.idiag_sport = htons(ends.peerPort);
    message.request.id.idiag_dport = htons(ends.ownPort);
    std::memcpy(message.request.id.idiag_src, ends.peerAddress, ends.addressBytes());
    std::memcpy(message.request.id.idiag_dst, ends.ownAddress, ends.addressBytes());
    // Both cookie halves set to NOCOOKIE make the kernel match by addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        *why = std::string("socket diagnostics refused the question: ") + std::strerror(errno);
        return Answer::Failed;
    }
    // Receives until a reply carries this question's sequence. SO_RCVTIMEO bounds each recv, and a
    // timeout comes back as got < 0, which ends in Failed and so in the table scan.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t got = ::recv(netlink, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *why = std::string("socket diagnostics did not answer: ") +
                   (got < 0 ? std::strerror(errno) : "no data");
            return Answer::Failed;
        }
        int left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != sequence) continue;  // a late answer to an earlier question
            if (h->nlmsg_type == NLMSG_ERROR) {
                const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                // ENOENT means no socket has these four values, a definite Absent, so Find does
                // not fall back to the table.
                if (error == -ENOENT) {
                    *why = kAbsent;
                    return Answer::Absent;
                }
                *why = std::string("socket diagnostics failed: ") + std::strerror(-error);
                return Answer::Failed;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            if (found->idiag_state == TCP_TIME_WAIT) {  // a socket in TIME_WAIT has no owner
                *why = std::string(kAbsent) + " (TIME_WAIT)";
                return Answer::Absent;
            }
            *uid = static_cast<uid_t>(found->idiag_uid);
            return Answer::Found;
        }
    }
}

}  // namespace

PeerUidLookup::PeerUidLookup()
    : netlink_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    // Without the netlink socket, netlink_ stays invalid and Find goes straight to the table.
    if (!netlink_.valid()) return;
    // A kernel that never answers must not hold a server's only thread.
    timeval limit{1, 0};
    ::setsockopt(netlink_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::optional<uid_t> PeerUidLookup::Find(int fd, std::string* why) {
    ConnectionEnds ends;
    if (!ReadEnds(fd, &ends, why)) return std::nullopt;
    return Find(ends, why);
}

std::optional<uid_t> PeerUidLookup::Find(const sockaddr* peer, const sockaddr* own,
                                         std::string* why) {
    ConnectionEnds ends;
    if (!CopyEnds(peer, own, &ends, why)) return std::nullopt;
    return Find(ends, why);
}

std::optional<uid_t> PeerUidLookup::Find(const ConnectionEnds& ends, std::string* why) {
    uid_t uid = 0;
    Answer answer = Answer::Failed;
    if (netlink_.valid()) answer = AskNetlink(netlink_.get(), ++sequence_, ends, &uid, why);
    // Only a kernel without socket diagnostics (or one refusing them) sends us to the tables.
    if (answer == Answer::Failed) answer = AskTable(ends, &uid, why);
    if (answer != Answer::Found) return std::nullopt;
    return uid;
}

std::optional<uid_t> PeerUidLookup::FindThrough(Source source, int fd, std::string* why) {
    ConnectionEnds ends;
    if (!ReadEnds(fd, &ends, why)) return std::nullopt;
    uid_t uid = 0;
    const Answer answer = source == Source::ProcNet
                              ? AskTable(ends, &uid, why)
                              : AskNetlink(netlink_.get(), ++sequence_, ends, &uid, why);
    if (answer != Answer::Found) return std::nullopt;
    return uid;
}

}  // namespace tgm::peer
