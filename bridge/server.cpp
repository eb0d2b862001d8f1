#include "bridge/server.h"

#include <csignal>

#include "bridge/listener.h"
#include "bridge/net.h"
#include "bridge/shared_state.h"

namespace tgm::bridge {
namespace {

bool Bind(net::io_context& ioc, const tcp::endpoint& at, tcp::acceptor* out, std::string* error) {
    beast::error_code ec;
    tcp::acceptor acceptor(ioc);
    if (!acceptor.open(at.protocol(), ec) &&
        !acceptor.set_option(net::socket_base::reuse_address(true), ec) && !acceptor.bind(at, ec) &&
        !acceptor.listen(net::socket_base::max_listen_connections, ec)) {
        *out = std::move(acceptor);
        return true;
    }
    *error = "cannot listen on " + Describe(at) + ": " + ec.message();
    return false;
}

}  // namespace

int RunBridge(const Settings& settings, const std::vector<ActivatedSocket>& activated,
              std::string* error) {
    RaiseDescriptorLimit();
    net::io_context ioc{1};
    std::vector<tcp::acceptor> acceptors;
    if (!activated.empty()) {
        for (const auto& s : activated) {
            tcp::acceptor acceptor(ioc);
            beast::error_code ec;
            acceptor.assign(s.v6 ? tcp::v6() : tcp::v4(), s.fd, ec);
            auto at = acceptor.local_endpoint(ec);
            if (ec || !at.address().is_loopback()) {
                *error = "the socket handed over (" + (ec ? ec.message() : Describe(at)) +
                         ") is not on the loopback interface; pages may only reach the bridge "
                         "from this machine";
                return 1;
            }
            acceptors.push_back(std::move(acceptor));
        }
    } else {
        tcp::acceptor v4(ioc), v6(ioc);
        if (!Bind(ioc, {net::ip::address_v4::loopback(), settings.port}, &v4, error)) return 1;
        const auto port = v4.local_endpoint().port();
        acceptors.push_back(std::move(v4));
        std::string v6Error;
        if (Bind(ioc, {net::ip::address_v6::loopback(), port}, &v6, &v6Error))
            acceptors.push_back(std::move(v6));
        else
            std::fprintf(stderr, "tgm bridge: %s; going on with IPv4 only\n", v6Error.c_str());
    }

    auto state = std::make_shared<SharedState>(ioc, settings);
    std::string where;
    for (auto& acceptor : acceptors) {
        where += (where.empty() ? "" : " and ") + Describe(acceptor.local_endpoint());
        auto listener = std::make_shared<Listener>(ioc, std::move(acceptor), state);
        state->AddListener(listener);
        listener->Run();
    }
    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](beast::error_code ec, int signal) {
        if (ec) return;
        state->Log(std::string("signal ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        state->Shutdown();
    });
    state->Log(settings.version +
               (activated.empty() ? " listening on " : " listening (socket activation) on ") +
               where + " for up to " + std::to_string(settings.maxPages) + " pages");

    ioc.run();
    signals.cancel();
    if (!state->JoinPages()) ExitNow(0);
    state->Log("stopped");
    return 0;
}

}  // namespace tgm::bridge
