// What the bridge's check of a connection's user costs when accepting.
//
//   bridge-accept-check  loopback connections per second accepted on one thread, each looked up
//                        (the peer's uid through socket diagnostics, by the addresses accept and
//                        the listener give, as the bridge's listener does) before the server
//                        answers its first byte, against the same loop
//                        without the lookup. Goal: ratio no worse than 1/1.1.
//
// A client thread connects, waits for the server's byte and resets the connection (no
// TIME_WAIT left behind); the server accepts, checks, writes one byte and waits for the reset.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "platform/base/unique_fd.h"
#include "platform/net/peer_uid.h"

namespace {

using tgm::UniqueFd;

constexpr int kConnections = 5000;
constexpr int kRounds = 9;

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

void Client(std::uint16_t port, int count) {
    const sockaddr_in at = Loopback(port);
    for (int i = 0; i < count; ++i) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        char byte;
        if (read(fd.get(), &byte, 1) != 1) {
            std::fprintf(stderr, "the server closed connection %d unanswered\n", i);
            std::exit(1);
        }
        const linger reset{1, 0};
        setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
}

// Connections per second for one round, with or without the check.
double Round(bool check) {
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = Loopback(0);
    socklen_t len = sizeof at;
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        listen(listener.get(), 128) != 0 ||
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    tgm::peer::PeerUidLookup lookup;
    const uid_t own = geteuid();
    const auto start = tgm::bench::Clock::now();
    std::thread client(Client, ntohs(at.sin_port), kConnections);
    for (int i = 0; i < kConnections; ++i) {
        // The peer's address comes with the accept, as the bridge's listener takes it.
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        UniqueFd fd(
            accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC));
        if (check) {
            std::string why;
            const auto uid = lookup.Find(reinterpret_cast<const sockaddr*>(&peer),
                                         reinterpret_cast<const sockaddr*>(&at), &why);
            if (!uid || *uid != own) {
                std::fprintf(stderr, "connection %d: %s\n", i, uid ? "another user" : why.c_str());
                std::exit(1);
            }
        }
        const char byte = 'x';
        if (write(fd.get(), &byte, 1) != 1) std::exit(1);
        char end;
        while (read(fd.get(), &end, 1) > 0) {
        }
    }
    client.join();
    return kConnections / tgm::bench::SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (!tgm::bench::Wanted(argc, argv, "bridge-accept-check")) return 0;
    // Rounds alternate so that both see the same machine; the medians stand against the other
    // programs of a shared machine.
    std::vector<double> ours, base;
    for (int r = 0; r < kRounds; ++r) {
        base.push_back(Round(false));
        ours.push_back(Round(true));
    }
    tgm::bench::Report("bridge-accept-check", tgm::bench::Median(ours), tgm::bench::Median(base),
                       "conn/s");
    return 0;
}
