// The user of a loopback connection's other end, as the kernel tells it: through socket
// diagnostics and through the /proc tables, for IPv4, IPv6 and IPv4 reached over IPv6, from
// this process and from a real second user's process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/net/peer_uid.h"
#include "testing/built_paths.h"
#include "testing/child.h"
#include "tests/support/local_user.h"

namespace tgm::test {
namespace {

using peer::PeerUidLookup;
using peer::Source;

// A listener's descriptor and the port the kernel gave it; Listen returns it default-made, with no
// descriptor and port 0, when bind or listen fails.
struct Listening {
    UniqueFd fd;
    std::uint16_t port = 0;
};

// A listener on address ("127.0.0.1", "::1", or "::" for both families).
Listening Listen(const char* address) {
    Listening l;
    const bool v6 = std::string(address).find(':') != std::string::npos;
    l.fd.reset(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage at{};
    socklen_t len;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(at);
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &a.sin6_addr);
        // Turning IPV6_V6ONLY off before bind lets the "::" listener also accept IPv4 connections,
        // which the third route needs.
        int only = 0;
        setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(at);
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        len = sizeof a;
    }
    // The zeroed storage leaves the port at 0, so the kernel picks a free one.
    if (bind(l.fd.get(), reinterpret_cast<sockaddr*>(&at), len) != 0 || listen(l.fd.get(), 8) != 0)
        return {};
    // Reads back the kernel-chosen port, which ConnectFromHere must target.
    getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&at), &len);
    l.port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port
                      : reinterpret_cast<sockaddr_in&>(at).sin_port);
    return l;
}

// Connects to address and port from this process, giving an empty descriptor if connect fails.
UniqueFd ConnectFromHere(const char* address, std::uint16_t port) {
    const bool v6 = std::string(address).find(':') != std::string::npos;
    UniqueFd fd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage at{};
    socklen_t len;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(at);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, address, &a.sin6_addr);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(at);
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        len = sizeof a;
    }
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&at), len) != 0) fd.reset();
    return fd;
}

struct Route {
    const char* listen;
    const char* connect;
};
// [::] with both families takes an IPv4 peer as an IPv4-mapped IPv6 address.
const Route kRoutes[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"::", "127.0.0.1"}};

// The connection accepted from l, with its two ends as accept and the listener give them.
struct Accepted {
    UniqueFd fd;
    sockaddr_storage peer{};
    sockaddr_storage own{};
};
// Blocks until a client connects; the peer comes from accept and the local end from getsockname on
// the accepted socket, giving the address pair that Find takes.
Accepted Accept(const Listening& l) {
    Accepted a;
    socklen_t len = sizeof a.peer;
    a.fd.reset(accept4(l.fd.get(), reinterpret_cast<sockaddr*>(&a.peer), &len, SOCK_CLOEXEC));
    len = sizeof a.own;
    getsockname(a.fd.get(), reinterpret_cast<sockaddr*>(&a.own), &len);
    return a;
}

// Checks one owner three ways: by the connection's two addresses, through each source alone by
// descriptor, then through the combined descriptor lookup; an ASSERT failing here leaves only this
// helper, not the calling test.
void ExpectOwner(PeerUidLookup& lookup, const Accepted& a, uid_t owner, const std::string& what) {
    const int fd = a.fd.get();
    std::string why;
    auto byEnds = lookup.Find(reinterpret_cast<const sockaddr*>(&a.peer),
                              reinterpret_cast<const sockaddr*>(&a.own), &why);
    ASSERT_TRUE(byEnds) << what << " by its ends: " << why;
    EXPECT_EQ(*byEnds, owner) << what;
    // Each source is tried on its own so a working one cannot hide a failing one behind the
    // combined lookup.
    for (Source source : {Source::Netlink, Source::ProcNet}) {
        auto uid = lookup.FindThrough(source, fd, &why);
        ASSERT_TRUE(uid) << what << (source == Source::Netlink ? " netlink: " : " /proc: ") << why;
        EXPECT_EQ(*uid, owner) << what;
    }
    auto uid = lookup.Find(fd, &why);
    ASSERT_TRUE(uid) << what << ": " << why;
    EXPECT_EQ(*uid, owner) << what;
}

TEST(PeerUidTest, ConnectionOfThisProcessIsItsOwnUser) {
    PeerUidLookup lookup;
    for (const Route& route : kRoutes) {
        Listening l = Listen(route.listen);
        ASSERT_TRUE(l.fd.valid()) << route.listen;
        UniqueFd client = ConnectFromHere(route.connect, l.port);
        ASSERT_TRUE(client.valid()) << route.connect;
        Accepted accepted = Accept(l);
        ASSERT_TRUE(accepted.fd.valid());
        // The client socket was made by this process, so its owner is this process's effective
        // user.
        ExpectOwner(lookup, accepted, geteuid(), route.connect);
    }
}

TEST(PeerUidTest, ConnectionOfAnotherUserIsThatUser) {
    std::string skip;
    auto user = LocalUser::Create(&skip);
    // Without a second local user the case cannot run, so it is skipped with the reason Create
    // gave.
    if (!user) GTEST_SKIP() << skip;
    PeerUidLookup lookup;
    for (const Route& route : kRoutes) {
        Listening l = Listen(route.listen);
        ASSERT_TRUE(l.fd.valid()) << route.listen;
        // The probe runs as the other user and connects to the listener, so the accepted
        // connection's far end belongs to that user's process.
        Child probe(user->As({test::built::kWsProbe, route.connect, std::to_string(l.port),
                              "https://x.example"}),
                    "");
        Accepted accepted = Accept(l);
        ASSERT_TRUE(accepted.fd.valid());
        ExpectOwner(lookup, accepted, user->uid(), route.connect);
    }
}

// A listening socket has no connected peer, so the lookup must fail and still give a reason.
TEST(PeerUidTest, SocketWithoutPeerIsNotTold) {
    PeerUidLookup lookup;
    Listening l = Listen("127.0.0.1");
    std::string why;
    EXPECT_FALSE(lookup.Find(l.fd.get(), &why));
    EXPECT_NE(why, "");
}

}  // namespace
}  // namespace tgm::test
