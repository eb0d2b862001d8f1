// `tgm bridge` against a Boost.Beast WebSocket echo server of the same messages, in the same run,
// on the demo site.
//
//   bridge-roundtrip-p50/-p99  one GetGameStatus request sent to its response received, one page,
//                              against the echo of the same message. Goal: ratio <= 2.
//   bridge-64-pages            64 pages at once, each calling GetGameStatus 1,000 times: calls
//                              per second, against 64 connections to the echo server.
//   bridge-roundtrip-bare-...  the same with GetControlVersion, which reads nothing: what the
//                              bridge's own path adds, apart from the member's work.
//   bridge-64-pages-rss        the bridge's resident memory with 64 idle pages (loaded with the
//                              demo product), against the same bridge with none (a report).
//   bridge-handoff             a new page through the dispatcher: from its connect to the answer
//                              of its first request (GetControlVersion), against the same page
//                              connecting to a bridge directly (p50). Goal: ratio <= 1.2.
//   bridge-handoff-request     a request's round trip on a page the dispatcher handed over,
//                              against one on a page connected directly (p50): after the hand-off
//                              the dispatcher is out of the way.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>
#include <utility>  // before Asio: Boost 1.74 uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/report.h"
#include "bench/timing.h"
#include "testing/built_paths.h"
#include "testing/demo_world.h"
#include "testing/ws_client.h"

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using tgm::bench::Clock;
using tgm::bench::Micros;
using tgm::bench::Percentile;
using tgm::test::Child;
using tgm::test::DemoWorld;
using tgm::test::Handshake;
using tgm::test::WsClient;

const std::string kRequest = R"({"id":1,"method":"GetGameStatus","params":["sample"]})";
// A member that reads nothing (no registry, no catalog): what the bridge itself adds.
const std::string kBareRequest = R"({"id":1,"method":"GetControlVersion","params":[]})";

// The baseline: every text message is written back as it came, one thread for all connections.
// Its connections are kept as any server must keep them, as the bridge keeps a page's: no
// Nagle delay, and an idle timeout with keep-alive pings (rearmed on every read).
class EchoServer {
  public:
    EchoServer() : acceptor_(ioc_, {net::ip::address_v4::loopback(), 0}) {
        Accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~EchoServer() {
        ioc_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  private:
    struct Session : std::enable_shared_from_this<Session> {
        explicit Session(tcp::socket s) : ws(std::move(s)) {}
        void Run() {
            ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
            ws.async_accept([self = shared_from_this()](beast::error_code ec) {
                if (!ec) self->Read();
            });
        }
        void Read() {
            ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return;
                self->ws.text(true);
                self->ws.async_write(self->buffer.data(), [self](beast::error_code e, std::size_t) {
                    if (e) return;
                    self->buffer.consume(self->buffer.size());
                    self->Read();
                });
            });
        }
        websocket::stream<beast::tcp_stream> ws;
        beast::flat_buffer buffer;
    };
    void Accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
            if (ec) return;
            s.set_option(tcp::no_delay(true), ec);
            std::make_shared<Session>(std::move(s))->Run();
            Accept();
        });
    }
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "bench_bridge: %s\n", why.c_str());
    std::exit(1);
}

// The dispatcher as its socket unit runs it: the page port (127.0.0.1) and the bridges' Unix
// socket handed over as descriptors 3 and 4, as an unprivileged user (nobody, when the
// benchmark runs as root).
class Dispatcher {
  public:
    explicit Dispatcher(const DemoWorld& world) : socket_(world.path("bridges.sock")) {
        tcp::acceptor pages(io_, {net::ip::address_v4::loopback(), 0});
        net::local::stream_protocol::acceptor bridges(io_, {socket_});
        port_ = pages.local_endpoint().port();
        std::vector<std::string> argv{"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=2 exec \"$0\"",
                                      tgm::test::built::kDispatcher};
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody) Die("no user nobody to run the dispatcher as");
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid", std::to_string(nobody->pw_uid), "--regid",
                         std::to_string(nobody->pw_gid), "--clear-groups", "--"});
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pages.native_handle(), 3);
        posix_spawn_file_actions_adddup2(&actions, bridges.native_handle(), 4);
        const std::string log = world.path("dispatcher-stderr.txt");
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            Die("cannot start the dispatcher");
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Dispatcher() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }
    const std::string& socket() const { return socket_; }

  private:
    net::io_context io_;
    std::string socket_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

class Bridge {
  public:
    // With a dispatcher, the bridge registers with it and its pages come on the dispatcher's port.
    explicit Bridge(const DemoWorld& world, const Dispatcher* dispatcher = nullptr)
        : log_(world.path(dispatcher ? "handed-bridge-stderr.txt" : "bridge-stderr.txt")) {
        std::vector<std::string> argv{DemoWorld::Tgm(), "bridge"};
        if (dispatcher)
            argv.insert(argv.end(), {"--dispatcher", dispatcher->socket()});
        else
            argv.insert(argv.end(), {"--port", "0"});
        if (geteuid() == 0) argv.push_back("--allow-root");
        child_ = std::make_unique<Child>(argv, log_);
        const std::regex listening(dispatcher ? "registered with the dispatcher"
                                              : "listening on 127\\.0\\.0\\.1:([0-9]+)");
        std::smatch m;
        for (int i = 0; i < 500; ++i) {
            std::string text = ReadAll(log_);
            if (std::regex_search(text, m, listening)) {
                port_ =
                    dispatcher ? dispatcher->port() : static_cast<std::uint16_t>(std::stoi(m[1]));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Die("the bridge did not start: " + ReadAll(log_));
    }
    std::uint16_t port() const { return port_; }
    // Resident memory in MiB.
    double RssMiB() const {
        std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }

  private:
    std::string log_;
    std::unique_ptr<Child> child_;
    std::uint16_t port_ = 0;
};

std::unique_ptr<WsClient> Connect(std::uint16_t port, bool hello) {
    Handshake h;
    h.port = port;
    auto client = WsClient::Open(h);
    if (!client) Die("cannot connect to port " + std::to_string(port));
    if (hello && !client->Next()) Die("no hello");
    return client;
}

std::vector<double> RoundTrips(WsClient& client, int count, const std::string& request = kRequest) {
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        client.SendText(request);
        auto answer = client.Next();
        us.push_back(Micros(Clock::now() - start));
        if (!answer || !answer->contains("id")) Die("no answer to request " + std::to_string(i));
    }
    return us;
}

void RoundTrip(std::uint16_t bridgePort, std::uint16_t echoPort, const std::string& name,
               const std::string& request) {
    const int warm = 200, count = 5000, rounds = 50;
    auto page = Connect(bridgePort, true);
    auto echo = Connect(echoPort, false);
    RoundTrips(*page, warm, request);
    RoundTrips(*echo, warm, request);
    std::vector<double> ours, base;
    // Interleaved rounds, so that the machine's moods fall on both alike.
    for (int round = 0; round < rounds; ++round) {
        auto o = RoundTrips(*page, count / rounds, request);
        auto b = RoundTrips(*echo, count / rounds, request);
        ours.insert(ours.end(), o.begin(), o.end());
        base.insert(base.end(), b.begin(), b.end());
    }
    std::printf("bridge round trips: %d each; %s through tgm bridge vs Beast echo\n", count,
                request.c_str());
    tgm::bench::Report(name + "-p50", Percentile(ours, 0.5), Percentile(base, 0.5), "us");
    tgm::bench::Report(name + "-p99", Percentile(ours, 0.99), Percentile(base, 0.99), "us");
}

// Calls per second of 64 connections each making 1,000 round trips at once.
double CallsPerSecond(std::vector<std::unique_ptr<WsClient>>& clients, int calls) {
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (auto& c : clients) threads.emplace_back([&c, calls] { RoundTrips(*c, calls); });
    for (auto& t : threads) t.join();
    return static_cast<double>(clients.size()) * calls /
           std::chrono::duration<double>(Clock::now() - start).count();
}

void SixtyFourPages(Bridge& bridge, std::uint16_t echoPort, bool rate, bool rss) {
    const int pages = 64, calls = 1000;
    const double idle = bridge.RssMiB();
    std::vector<std::unique_ptr<WsClient>> ours, base;
    for (int i = 0; i < pages; ++i) ours.push_back(Connect(bridge.port(), true));
    for (int i = 0; i < pages; ++i) base.push_back(Connect(echoPort, false));
    if (rss) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("bridge resident memory: %.1f MiB with no page, %.1f MiB with %d idle pages\n",
                    idle, bridge.RssMiB(), pages);
        tgm::bench::Report("bridge-64-pages-rss", bridge.RssMiB(), idle, "MiB");
    }
    if (rate) {
        for (auto& c : ours) RoundTrips(*c, 20);
        for (auto& c : base) RoundTrips(*c, 20);
        const double o = CallsPerSecond(ours, calls);
        const double b = CallsPerSecond(base, calls);
        std::printf("%d pages x %d GetGameStatus through tgm bridge vs %d Beast echo connections\n",
                    pages, calls, pages);
        tgm::bench::Report("bridge-64-pages", o, b, "ops/s");
    }
}

// A new page: connect, handshake, hello, one request answered; microseconds.
double NewPage(std::uint16_t port) {
    const auto start = Clock::now();
    auto page = Connect(port, true);
    RoundTrips(*page, 1, kBareRequest);
    const double us = Micros(Clock::now() - start);
    page->Close();
    return us;
}

void Handoff(const DemoWorld& world, std::uint16_t directPort) {
    Dispatcher dispatcher(world);
    Bridge handed(world, &dispatcher);
    const int warm = 20, count = 400, requests = 2000;
    for (int i = 0; i < warm; ++i) {
        NewPage(dispatcher.port());
        NewPage(directPort);
    }
    std::vector<double> ours, base;
    for (int i = 0; i < count; ++i) {  // interleaved, so that the machine's moods fall on both
        ours.push_back(NewPage(dispatcher.port()));
        base.push_back(NewPage(directPort));
    }
    std::printf("new pages: %d each, through the dispatcher vs straight to a bridge\n", count);
    tgm::bench::Report("bridge-handoff", Percentile(ours, 0.5), Percentile(base, 0.5), "us");

    auto viaDispatcher = Connect(dispatcher.port(), true);
    auto direct = Connect(directPort, true);
    ours.clear();
    base.clear();
    for (int round = 0; round < 20; ++round) {
        auto o = RoundTrips(*viaDispatcher, requests / 20, kBareRequest);
        auto b = RoundTrips(*direct, requests / 20, kBareRequest);
        ours.insert(ours.end(), o.begin(), o.end());
        base.insert(base.end(), b.begin(), b.end());
    }
    std::printf("requests: %d each, on a page handed over vs one connected directly\n", requests);
    tgm::bench::Report("bridge-handoff-request", Percentile(ours, 0.5), Percentile(base, 0.5),
                       "us");
}

}  // namespace

int main(int argc, char** argv) {
    using tgm::bench::Wanted;
    const bool roundTrip = Wanted(argc, argv, "bridge-roundtrip") ||
                           Wanted(argc, argv, "bridge-roundtrip-p50") ||
                           Wanted(argc, argv, "bridge-roundtrip-p99");
    const bool rate = Wanted(argc, argv, "bridge-64-pages");
    const bool rss = Wanted(argc, argv, "bridge-64-pages-rss");
    const bool bare = Wanted(argc, argv, "bridge-roundtrip-bare") ||
                      Wanted(argc, argv, "bridge-roundtrip-bare-p50") ||
                      Wanted(argc, argv, "bridge-roundtrip-bare-p99");
    const bool handoff =
        Wanted(argc, argv, "bridge-handoff") || Wanted(argc, argv, "bridge-handoff-request");
    if (!roundTrip && !rate && !rss && !bare && !handoff) return 0;
    try {
        DemoWorld world;
        EchoServer echo;
        Bridge bridge(world);
        // One page that comes and goes first, so that the module is loaded in the idle figure.
        Connect(bridge.port(), true)->Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (rate || rss) SixtyFourPages(bridge, echo.port(), rate, rss);
        if (roundTrip) RoundTrip(bridge.port(), echo.port(), "bridge-roundtrip", kRequest);
        if (bare) RoundTrip(bridge.port(), echo.port(), "bridge-roundtrip-bare", kBareRequest);
        if (handoff) Handoff(world, bridge.port());
    } catch (const std::exception& e) {
        Die(e.what());
    }
    return 0;
}
