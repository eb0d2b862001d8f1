/*
 * Starts the bridge's network side on a single io_context: it either takes loopback TCP acceptors
 * (handed-over sockets, or newly bound IPv4 and IPv6 listeners) or, when a dispatcher socket is
 * set, runs a DispatcherLink instead. Each acceptor feeds an AcceptLoop whose connections go to
 * SharedState::Serve. Listeners and the link register closers with the state, so the Shutdown that
 * SIGINT or SIGTERM triggers closes them. Once the run ends, the control threads are joined before
 * returning.
 */
#include "bridge/server.h"

#include <sys/socket.h>

#include <csignal>

#include "bridge/dispatcher_link.h"
#include "bridge/net.h"
#include "bridge/process_env.h"
#include "bridge/shared_state.h"
#include "handoff/accept_loop.h"

namespace tgm::bridge {
namespace {

bool Bind(net::io_context& ioc, const tcp::endpoint& at, tcp::acceptor* out, std::string* error) {
    beast::error_code ec;
    tcp::acceptor acceptor(ioc);
    // Each step runs only if the one before left no error, so ec holds the first failure for the
    // message. reuse_address lets a restarted bridge bind its port again.
    if (!acceptor.open(at.protocol(), ec) &&
        !acceptor.set_option(net::socket_base::reuse_address(true), ec) && !acceptor.bind(at, ec) &&
        !acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        *out = std::move(acceptor);
        return true;
    }
    *error = "cannot listen on " + Describe(at) + ": " + ec.message();
    return false;
}

bool TakeAcceptors(net::io_context& ioc, const Settings& settings,
                   const std::vector<sockets::ActivatedSocket>& activated,
                   std::vector<tcp::acceptor>* acceptors, std::string* error) {
    if (!activated.empty()) {
        for (const auto& s : activated) {
            tcp::acceptor acceptor(ioc);
            beast::error_code ec;
            // The first handed-over socket that is Unix-domain or not on loopback rejects the
            // whole set. Any other family is treated as IPv4 unless it is AF_INET6.
            if (s.family == AF_UNIX) {
                *error = "the socket handed over is not a TCP socket";
                return false;
            }
            acceptor.assign(s.family == AF_INET6 ? tcp::v6() : tcp::v4(), s.fd, ec);
            auto at = acceptor.local_endpoint(ec);
            if (ec || !at.address().is_loopback()) {
                *error = "the socket handed over (" + (ec ? ec.message() : Describe(at)) +
                         ") is not on the loopback interface; pages may only reach the bridge "
                         "from this machine";
                return false;
            }
            acceptors->push_back(std::move(acceptor));
        }
        return true;
    }
    tcp::acceptor v4(ioc), v6(ioc);
    if (!Bind(ioc, {net::ip::address_v4::loopback(), settings.port}, &v4, error)) return false;
    // Reading the port back matters when settings.port is 0: the system picks one for IPv4, say
    // 50123, and the IPv6 listener is then bound to that same 50123.
    const auto port = v4.local_endpoint().port();
    acceptors->push_back(std::move(v4));
    std::string v6Error;
    // Only the IPv4 listener is required; an IPv6 failure is just logged and the bridge keeps the
    // one acceptor.
    if (Bind(ioc, {net::ip::address_v6::loopback(), port}, &v6, &v6Error))
        acceptors->push_back(std::move(v6));
    else
        std::fprintf(stderr, "tgm bridge: %s; going on with IPv4 only\n", v6Error.c_str());
    return true;
}

}  // namespace

int RunBridge(const Settings& settings, const std::vector<sockets::ActivatedSocket>& activated,
              std::string* error) {
    sockets::RaiseDescriptorLimit();
    net::io_context ioc{1};
    std::vector<tcp::acceptor> acceptors;
    // With a dispatcher, no acceptor is taken, so the loop below creates no listener and pages
    // arrive only through the link.
    if (settings.dispatcher.empty() && !TakeAcceptors(ioc, settings, activated, &acceptors, error))
        return 1;

    auto state = std::make_shared<SharedState>(ioc, settings);
    // What the state keeps of the listeners and the link, and they of it, is weak: no cycle.
    const std::weak_ptr<SharedState> weak = state;
    auto log = [weak](const std::string& line) {
        if (auto s = weak.lock()) s->Log(line);
    };
    std::string where;
    for (auto& acceptor : acceptors) {
        const tcp::endpoint own = acceptor.local_endpoint();
        where += (where.empty() ? "" : " and ") + Describe(own);
        auto listener = std::make_shared<handoff::AcceptLoop<tcp>>(
            std::move(acceptor),
            [weak, own](tcp::socket socket, const tcp::endpoint& peer) {
                if (auto s = weak.lock()) s->Serve(std::move(socket), peer, own);
            },
            log);
        // The closer holds the listener weakly, so one that has already ended is skipped at
        // shutdown.
        state->OnShutdown([w = std::weak_ptr(listener)] {
            if (auto l = w.lock()) l->Close();
        });
        listener->Run();
    }
    if (!settings.dispatcher.empty()) {
        auto link = std::make_shared<DispatcherLink>(ioc, settings.dispatcher, state);
        state->OnShutdown([w = std::weak_ptr(link)] {
            if (auto l = w.lock()) l->Close();
        });
        link->Run();
    }
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    // The handler reaches state by reference and runs only inside ioc.run, while this frame is
    // alive; a cancelled wait (ec set) does nothing.
    signals.async_wait([&](beast::error_code ec, int signal) {
        if (ec) return;
        state->Log(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        state->Shutdown();
    });
    const std::string pages = " for up to " + std::to_string(settings.maxPages) + " pages";
    if (!settings.dispatcher.empty())
        state->Log(settings.version + " takes its pages from the dispatcher at " +
                   settings.dispatcher + pages);
    else
        state->Log(settings.version +
                   (activated.empty() ? " listening on " : " listening (socket activation) on ") +
                   where + pages);

    // Returns once ioc.stop is called, either by StopWhenIdle after Shutdown when no live session
    // remains or by the exit-grace timer.
    ioc.run();
    signals.cancel();
    // When a control is still inside a call after the grace, the process leaves through ExitNow(0)
    // rather than returning with those threads still running.
    if (!state->JoinPages()) ExitNow(0);
    state->Log("stopped");
    return 0;
}

}  // namespace tgm::bridge
