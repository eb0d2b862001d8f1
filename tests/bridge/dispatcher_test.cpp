// The dispatcher and the bridges of several real users of the machine, run by hand as their
// units run them: the dispatcher as an unprivileged user of its own, handed the page port (on
// 127.0.0.1 and [::1]) and the bridges' Unix socket as descriptors 3 to 5; each user's
// `tgm bridge` as that user, registered with it. Pages are the plain handshake of ws_probe, run
// as the user whose page it is.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "testing/built_paths.h"
#include "testing/demo_world.h"
#include "testing/eventually.h"
#include "tests/support/local_user.h"

extern char** environ;

namespace tgm::test {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

const char kNoBridge[] = "close 4004 no game manager runs for this user\nend\n";
const char kPageOfTheSite[] = "http://play.localhost:8000";
const char kProductId[] = R"({"id":1,"method":"productid","params":[]})";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

UniqueFd ListenTcp(bool v6, std::uint16_t* port) {
    UniqueFd fd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage at{};
    socklen_t len;
    if (v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(at);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(*port);
        const int only = 1;
        setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(at);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(*port);
        len = sizeof a;
    }
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&at), len) != 0 || listen(fd.get(), 512) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &len) != 0)
        return UniqueFd();
    *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(at).sin6_port
                     : reinterpret_cast<sockaddr_in&>(at).sin_port);
    return fd;
}

sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    path.copy(at.sun_path, sizeof at.sun_path - 1);
    return at;
}

// A process started with descriptors 3 and up handed over as a service manager hands its
// sockets (LISTEN_FDS, LISTEN_PID), its standard error to a file; ended with SIGTERM.
class Activated {
  public:
    Activated(std::vector<std::string> argv, const std::vector<int>& fds, const std::string& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::vector<UniqueFd> high;  // above every target, so that no dup2 overwrites a source
        for (int fd : fds) high.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 10));
        for (std::size_t i = 0; i < high.size(); ++i)
            posix_spawn_file_actions_adddup2(&actions, high[i].get(), 3 + static_cast<int>(i));
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Activated() { Stop(); }
    // The exit code after SIGTERM; -1 when it did not exit normally within 10 s.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(20ms);
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            status = -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A user of the machine with a registry of their own, where the control is registered and the
// demo site's product list set; and that user's bridge, when started.
struct Player {
    std::unique_ptr<LocalUser> user;
    std::string dir;
    std::unique_ptr<Child> bridge;

    std::string log(const std::string& name = "bridge") const {
        return ReadAll(dir + "/" + name + "-stderr.txt");
    }
    std::vector<std::string> Env(std::vector<std::string> argv) const {
        std::vector<std::string> all{"/usr/bin/env",
                                     "TGM_REGISTRY_DIR=" + dir + "/registry",
                                     "HOME=" + dir,
                                     "XDG_DATA_HOME=" + dir + "/data",
                                     "XDG_CACHE_HOME=" + dir + "/cache",
                                     "XDG_STATE_HOME=" + dir + "/state",
                                     "XDG_RUNTIME_DIR=" + dir + "/run",
                                     "TMPDIR=" + dir};
        all.insert(all.end(), argv.begin(), argv.end());
        return user->As(all);
    }
    // A page of this user: what ws_probe saw.
    std::string Page(const std::string& address, std::uint16_t port,
                     const std::string& origin = kPageOfTheSite) const {
        return Run(user->As({built::kWsProbe, address, std::to_string(port), origin, kProductId}))
            .out;
    }
};

class DispatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string skip;
        dispatcherUser_ = LocalUser::Create(&skip);
        if (!dispatcherUser_) GTEST_SKIP() << skip;
        // The users' own folders lie in the world's folder.
        std::filesystem::permissions(world_.path(""), std::filesystem::perms(0711));
        for (auto* p : {&a_, &b_, &c_}) ASSERT_TRUE(MakePlayer(p));

        socket_ = world_.path("run/bridges.sock");
        std::filesystem::create_directories(world_.path("run"));
        UniqueFd v4 = ListenTcp(false, &port_);
        UniqueFd v6 = ListenTcp(true, &port_);
        UniqueFd bridges(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_un at = UnixAddress(socket_);
        ASSERT_TRUE(v4.valid() && v6.valid());
        ASSERT_EQ(bind(bridges.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(listen(bridges.get(), 64), 0);
        chmod(socket_.c_str(), 0666);  // as the socket unit's SocketMode
        dispatcher_ = std::make_unique<Activated>(
            dispatcherUser_->As(
                {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=3 exec \"$0\"", built::kDispatcher}),
            std::vector<int>{v4.get(), v6.get(), bridges.get()}, world_.path("dispatcher.txt"));
        ASSERT_TRUE(Eventually([&] { return Log().find("bridges at") != std::string::npos; }))
            << Log();
        for (auto* p : {&a_, &b_}) ASSERT_TRUE(StartBridge(*p, &p->bridge));
    }

    bool MakePlayer(Player* p) {
        std::string skip;
        p->user = LocalUser::Create(&skip);
        if (!p->user) return false;
        p->dir = world_.path("user" + std::to_string(p->user->uid()));
        std::filesystem::create_directories(p->dir + "/registry");
        std::filesystem::create_directories(p->dir + "/run");
        for (const auto& e : std::filesystem::recursive_directory_iterator(p->dir))
            chown(e.path().c_str(), p->user->uid(), p->user->gid());
        chown(p->dir.c_str(), p->user->uid(), p->user->gid());
        const std::string key = "HKLM\\Software\\Quorvane\\TambleGameManager";
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"register"},
                 {"reg", "add", key, "/v", "ProductListURL", "/d",
                  world_.url() + "/productlist.xml", "/f"},
                 {"reg", "add", key, "/v", "LogFilePath", "/d", p->dir, "/f"}}) {
            std::vector<std::string> argv{DemoWorld::Tgm()};
            argv.insert(argv.end(), args.begin(), args.end());
            const RunResult r = test::Run(p->Env(argv));
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            if (r.exitCode != 0) return false;
        }
        return true;
    }

    // Starts `tgm bridge` as the player and waits for its registration; its standard error
    // goes to NAME-stderr.txt in the player's folder.
    bool StartBridge(const Player& p, std::unique_ptr<Child>* bridge,
                     const std::string& name = "bridge") {
        const std::string err = p.dir + "/" + name + "-stderr.txt";
        *bridge = std::make_unique<Child>(
            p.Env({DemoWorld::Tgm(), "bridge", "--dispatcher", socket_}), err);
        const std::string registered = "the bridge of uid " + std::to_string(p.user->uid());
        return Eventually([&] { return Log().find(registered) != std::string::npos; });
    }

    std::string Log() const { return ReadAll(world_.path("dispatcher.txt")); }

    DemoWorld world_;
    std::unique_ptr<LocalUser> dispatcherUser_;
    Player a_, b_, c_;  // c_ runs no bridge
    std::string socket_;
    std::uint16_t port_ = 0;
    std::unique_ptr<Activated> dispatcher_;
};

// Two users' pages on the same port each reach their own bridge, over IPv4 and IPv6; the pages
// of a third user, whatever their Origin, reach none and are told so with 4004.
TEST_F(DispatcherTest, EachUsersPagesReachTheirOwnBridgeAndNoneOfAnother) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        for (const Player* p : {&a_, &b_}) {
            const std::string page = p->Page(address, port_);
            EXPECT_NE(page.find("message {\"hello\""), std::string::npos) << address << page;
            EXPECT_NE(page.find(R"(message {"hr":0,"id":1,"out":"demo"})"), std::string::npos)
                << address << page << p->log();
        }
        for (const char* origin : {kPageOfTheSite, "http://evil.example"})
            EXPECT_EQ(c_.Page(address, port_, origin), kNoBridge) << address << origin;
    }
    for (const Player* p : {&a_, &b_}) {
        const std::string log = p->log();
        EXPECT_EQ(Count(log, ": opened"), 2u) << log;
        EXPECT_EQ(Count(log, "refused"), 0u) << log;
    }
    EXPECT_EQ(Count(Log(), "no bridge of uid " + std::to_string(c_.user->uid()) + " runs (4004)"),
              4u)
        << Log();
}

// A user's newer bridge takes over and the older one stops; a bridge that goes is unregistered
// and its user's pages get 4004; once the dispatcher and its socket are gone, bridges stop.
TEST_F(DispatcherTest, NewerBridgeTakesOverAndOneThatGoesIsUnregistered) {
    std::unique_ptr<Child> newer;
    ASSERT_TRUE(StartBridge(a_, &newer, "newer"));
    EXPECT_EQ(a_.bridge->Wait(10s), 0);
    EXPECT_NE(a_.log().find("another bridge of this user registered"), std::string::npos)
        << a_.log();
    EXPECT_NE(a_.Page("127.0.0.1", port_).find(R"("out":"demo")"), std::string::npos)
        << a_.log("newer");
    EXPECT_NE(a_.log("newer").find(": opened"), std::string::npos) << a_.log("newer");

    ASSERT_EQ(kill(newer->pid(), SIGTERM), 0);
    EXPECT_EQ(newer->Wait(10s), 0);
    const std::string gone = "the bridge of uid " + std::to_string(a_.user->uid()) + " went away";
    EXPECT_TRUE(Eventually([&] { return Log().find(gone) != std::string::npos; })) << Log();
    EXPECT_EQ(a_.Page("::1", port_), kNoBridge);

    EXPECT_EQ(dispatcher_->Stop(), 0) << Log();
    std::filesystem::remove(socket_);
    EXPECT_EQ(b_.bridge->Wait(10s), 0) << b_.log();
    EXPECT_NE(b_.log().find("is gone, so the bridge stops"), std::string::npos) << b_.log();
}

// A bridge that takes no pages (its channel full) costs only its own user's pages, which are
// told to try again with 1013; every other user's pages go on at once.
TEST_F(DispatcherTest, BridgeThatTakesNoPagesHoldsUpNoOtherUser) {
    // This process, as a bridge of its own user, that never reads what it is sent.
    UniqueFd stalled(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un at = UnixAddress(socket_);
    ASSERT_EQ(connect(stalled.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_TRUE(Eventually(
        [&] { return Log().find("the bridge of uid 0 registered") != std::string::npos; }));
    std::vector<UniqueFd> pages;
    sockaddr_in page{};
    page.sin_family = AF_INET;
    page.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    page.sin_port = htons(port_);
    const std::string busy = "its bridge takes no connection now (1013)";
    for (int i = 0; i < 5000 && Log().find(busy) == std::string::npos; ++i) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(fd.get(), reinterpret_cast<const sockaddr*>(&page), sizeof page), 0);
        pages.push_back(std::move(fd));
        if (i % 50 == 49) std::this_thread::sleep_for(50ms);  // the dispatcher's turn
    }
    ASSERT_NE(Log().find(busy), std::string::npos) << pages.size() << " pages\n" << Log();
    const RunResult own =
        test::Run({built::kWsProbe, "127.0.0.1", std::to_string(port_), kPageOfTheSite});
    EXPECT_EQ(own.out, "close 1013 the game manager is busy; try again\nend\n");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(b_.Page("127.0.0.1", port_).find(R"("out":"demo")"), std::string::npos) << b_.log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace tgm::test
