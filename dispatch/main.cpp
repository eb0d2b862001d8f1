// tgm-dispatcher: each user's pages to that user's own bridge. Runs from its socket unit, which
// holds the page port on 127.0.0.1 and [::1] from boot and the bridges' Unix socket, as an
// unprivileged system user.

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dispatch/dispatcher.h"
#include "handoff/protocol.h"
#include "platform/net/listening.h"
#include "resources/version.h"

using namespace tgm;
using namespace tgm::handoff;

namespace {

// A printf format whose only conversion is filled with the dispatcher's socket path, so any
// literal percent sign in it would have to be doubled.
constexpr const char* kHelp =
    "usage: tgm-dispatcher\n"
    "\n"
    "Gives each page connection on the game manager's port to the bridge of the page's own\n"
    "user (the kernel tells whose a connection is); a page whose user runs no bridge is closed\n"
    "with 4004. Each user's bridge (`tgm bridge`) registers on the dispatcher's Unix socket\n"
    "(%s). Run by its socket unit (tgm-dispatcher.socket), which hands over the\n"
    "listening sockets: TCP on the loopback interface and that Unix socket (LISTEN_FDS,\n"
    "LISTEN_PID). Runs as an unprivileged user, never as root. SIGTERM or SIGINT stops it.\n";

// Returns 1 so that main can end with `return Fail(...)` as its exit status.
int Fail(const std::string& why) {
    std::fprintf(stderr, "tgm-dispatcher: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is examined. Any argument other than --help or --version is refused,
    // so a normal start takes none.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0) {
            std::printf(kHelp, kDispatcherSocket);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("tgm-dispatcher %s\n", resources::kVersion);
            return 0;
        }
        return Fail(std::string("unexpected argument ") + argv[1] + " (usage: tgm-dispatcher)");
    }
    // The effective user is checked before any socket is taken.
    if (::geteuid() == 0)
        return Fail("refusing to run as root: the dispatcher runs as its own unprivileged user");
    std::vector<sockets::ActivatedSocket> activated;
    std::string error;
    // On failure the program exits with TakeActivatedSockets' own message.
    if (!sockets::TakeActivatedSockets(&activated, &error)) return Fail(error);
    sockets::RaiseDescriptorLimit();

    // ioc.run() is called once, on the main thread, so every handler below runs on that single
    // thread.
    net::io_context ioc{1};
    std::vector<tcp::acceptor> pagePorts;
    std::vector<unix_stream::acceptor> bridgeSockets;
    std::string where;
    // AF_UNIX sockets become bridge acceptors. Every other socket is taken as TCP: IPv6 when
    // AF_INET6, otherwise IPv4.
    for (const auto& s : activated) {
        beast::error_code ec;
        if (s.family == AF_UNIX) {
            unix_stream::acceptor acceptor(ioc);
            acceptor.assign(unix_stream(), s.fd, ec);
            // The error from assign is overwritten here, so only local_endpoint's result is
            // checked.
            const auto at = acceptor.local_endpoint(ec);
            if (ec) return Fail("the Unix socket handed over is unusable: " + ec.message());
            where += std::string(where.empty() ? "" : ", ") + "bridges at " + at.path();
            bridgeSockets.push_back(std::move(acceptor));
            continue;
        }
        tcp::acceptor acceptor(ioc);
        acceptor.assign(s.family == AF_INET6 ? tcp::v6() : tcp::v4(), s.fd, ec);
        const auto at = acceptor.local_endpoint(ec);
        // One non-loopback TCP socket stops the whole program instead of being skipped.
        if (ec || !at.address().is_loopback())
            return Fail("the socket handed over (" + (ec ? ec.message() : Describe(at)) +
                        ") is not on the loopback interface; pages may only come from this "
                        "machine");
        where += std::string(where.empty() ? "" : ", ") + "pages on " + Describe(at);
        pagePorts.push_back(std::move(acceptor));
    }
    // Both kinds are required. More than one of either kind is allowed, and each is served.
    if (pagePorts.empty() || bridgeSockets.empty())
        return Fail(
            "it takes its sockets from its socket unit (tgm-dispatcher.socket): a TCP socket of "
            "the page port and the bridges' Unix socket, through LISTEN_FDS and LISTEN_PID");

    auto dispatcher = std::make_shared<dispatch::Dispatcher>(dispatch::Settings{});
    // The acceptors are moved into the dispatcher; the vectors keep only moved-from shells.
    for (auto& a : pagePorts) dispatcher->ServePages(std::move(a));
    for (auto& a : bridgeSockets) dispatcher->ServeBridges(std::move(a));
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    // The handler captures main's locals by reference. They remain in scope because it can run
    // only inside ioc.run(). An error means the wait was cancelled, not that a signal came.
    signals.async_wait([&](beast::error_code ec, int) {
        if (ec) return;
        // The dispatcher is told first. Then stop makes run() return even while work is still
        // pending.
        dispatcher->Shutdown();
        ioc.stop();
    });
    dispatch::Dispatcher::Log(std::string(resources::kVersion) + ": " + where);
    ioc.run();
    dispatch::Dispatcher::Log("stopped");
    return 0;
}
