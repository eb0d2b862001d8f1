// `tgm bridge` end to end: the real control module behind the bridge, the demo site on
// 127.0.0.1, and a plain WebSocket client that plays the page (and what no browser would send).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/unique_fd.h"
#include "platform/process/process_group.h"
#include "testing/built_paths.h"
#include "testing/demo_world.h"
#include "testing/eventually.h"
#include "testing/http_server.h"
#include "testing/ws_client.h"
#include "tests/support/local_user.h"

extern char** environ;

namespace tgm::test {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t CountEntries(const std::string& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// `tgm bridge --port 0` in a demo world; its standard error goes to bridge-stderr.txt.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(); }

    // prefix: a program that starts the bridge (prlimit ...).
    void Start(std::vector<std::string> extra = {}, std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = prefix;
        for (const char* a : {"bridge", "--port", "0"}) {
            if (argv.size() == prefix.size()) argv.push_back(DemoWorld::Tgm());
            argv.push_back(a);
        }
        // The test machine may run everything as root; the refusal has its own test.
        if (geteuid() == 0) argv.push_back("--allow-root");
        argv.insert(argv.end(), extra.begin(), extra.end());
        bridge_.reset();
        std::filesystem::remove(world_.path("bridge-stderr.txt"));
        bridge_ = std::make_unique<Child>(argv, world_.path("bridge-stderr.txt"));
        std::smatch m;
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(Eventually([&] {
            log_ = Log();
            return std::regex_search(log_, m, listening);
        })) << Log();
        port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    }

    std::string Log() const { return ReadAll(world_.path("bridge-stderr.txt")); }
    // The bridge's resident memory in KiB.
    long ResidentKiB() const {
        std::smatch m;
        const std::string status = ReadAll(Proc("status"));
        return std::regex_search(status, m, std::regex("VmRSS:\\s*([0-9]+)")) ? std::stol(m[1])
                                                                              : -1;
    }
    std::string Proc(const char* what) const {
        return "/proc/" + std::to_string(bridge_->pid()) + "/" + what;
    }

    Handshake Page(std::string target = "/?productid=demo") const {
        Handshake h;
        h.port = port_;
        h.target = std::move(target);
        return h;
    }
    // Opens a page and reads its hello.
    std::unique_ptr<WsClient> OpenPage(std::string target = "/?productid=demo") {
        int status = 0;
        auto page = WsClient::Open(Page(std::move(target)), &status);
        EXPECT_TRUE(page) << "status " << status << "\n" << Log();
        if (!page) return page;
        auto hello = page->Next();
        EXPECT_TRUE(hello && hello->contains("hello")) << (hello ? hello->dump() : "nothing");
        return page;
    }

    // Installs the sample on the page and sends a synchronous launch of it (request 2), whose
    // game plays until the file returned is made. False when the install or the send failed.
    bool HoldInSynchronousLaunch(WsClient& page, std::string* stop) {
        *stop = world_.path("stop-playing");
        if (page.Call(1, "InstallGame", {"sample", false})["out"] != true) return false;
        return page.SendText(Json{{"id", 2},
                                  {"method", "LaunchGameParams"},
                                  {"params", {"sample", "--wait-for " + *stop, false}}}
                                 .dump());
    }

    void Soak(std::chrono::seconds length);

    DemoWorld world_;
    std::unique_ptr<Child> bridge_;
    std::uint16_t port_ = 0;
    std::string log_;
};

TEST_F(BridgeTest, PageInstallsLaunchesAndUninstallsWithEventsInOrder) {
    int status = 0;
    auto page = WsClient::Open(Page(), &status);
    ASSERT_TRUE(page) << status << Log();
    auto hello = page->Next();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["hello"]["protocol"], 1);
    EXPECT_FALSE((*hello)["hello"]["version"].get<std::string>().empty());
    EXPECT_FALSE((*hello)["hello"]["control"].get<std::string>().empty());

    auto games = page->Call(1, "GetAvailableGames");
    EXPECT_EQ(games["hr"], 0);
    EXPECT_NE(games["out"].get<std::string>().find("sample"), std::string::npos) << games;

    // Any member by its name, a property too, without the bridge knowing the members.
    EXPECT_EQ(page->Call("p", "productid")["out"], "demo");

    auto install = page->Call(2, "InstallGame", {"sample", true});
    EXPECT_EQ(install["hr"], 0);
    EXPECT_EQ(install["out"], true);
    auto events = page->EventsThrough("OnInstallEnd");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "OnInstallEnd");
    long last = -1;
    for (const auto& e : events) {
        if (e["event"] != "OnDownloadUpdate") continue;
        EXPECT_GE(e["args"][1].get<long>(), last) << "progress goes forward";
        last = e["args"][1].get<long>();
    }
    EXPECT_GT(last, 0);
    EXPECT_EQ(page->Call(3, "GetGameStatus", {"sample"})["out"], 2);

    EXPECT_EQ(page->Call(4, "LaunchGameParams", {"sample", "--score 77", true})["out"], true);
    page->EventsThrough("OnGameEnd");
    EXPECT_EQ(page->Call(5, "GetTokenScoreValue", {"sample"})["out"], "77");

    EXPECT_EQ(page->Call(6, "UninstallGame", {"sample", true})["out"], true);
    page->EventsThrough("OnUninstallEnd");
    EXPECT_EQ(page->Call(7, "GetGameStatus", {"sample"})["out"], 0);

    // A malformed request gets an error and the page goes on; so does a binary frame.
    ASSERT_TRUE(page->SendText("{not json"));
    auto error = page->Next();
    ASSERT_TRUE(error);
    EXPECT_NE((*error)["error"].get<std::string>().find("not valid JSON"), std::string::npos);
    ASSERT_TRUE(page->SendBinary(std::string("\x01\x02", 2)));
    error = page->Next();
    ASSERT_TRUE(error);
    EXPECT_NE((*error)["error"].get<std::string>().find("binary"), std::string::npos) << *error;
    EXPECT_EQ(page->Call(8, "GetGameStatus", {"sample"})["hr"], 0);
}

TEST_F(BridgeTest, RefusedHandshakesCreateNothing) {
    struct Case {
        const char* what;
        std::string target;
        std::optional<std::string> origin;
        std::string host;
        int status;
    } cases[] = {
        {"forged Host", "/?productid=demo", "http://play.localhost:8000",
         "rebound.example:" + std::to_string(port_), 403},
        {"Host of another port", "/", "http://play.localhost:8000", "localhost:1", 403},
        {"no Origin", "/?productid=demo", std::nullopt, "", 403},
        {"another path", "/x", "http://play.localhost:8000", "", 404},
        {"broken productid", "/?productid=%zz", "http://play.localhost:8000", "", 400},
        // A sound handshake of a page that may not drive the control: accepted, then closed
        // with 4003 and nothing created, so that the page's script can tell why.
        {"foreign Origin", "/", "http://evil.example", "", 4003},
        {"foreign https Origin", "/", "https://evil.example", "", 4003},
        {"loopback Origin", "/", "http://127.0.0.1:8000", "", 4003},
        {"bare site domain", "/", "http://localhost:8000", "", 4003},
        {"Origin lookalike", "/", "http://evil-localhost", "", 4003},
        {"opaque Origin", "/", "null", "", 4003},
        {"Origin with a path", "/", "http://play.localhost/x", "", 4003},
        {"file Origin", "/", "file://play.localhost", "", 4003},
    };
    for (const auto& c : cases) {
        Handshake h = Page(c.target);
        h.origin = c.origin;
        h.host = c.host;
        int status = 0;
        auto page = WsClient::Open(h, &status);
        if (c.status != 4003) {
            EXPECT_FALSE(page) << c.what;
            EXPECT_EQ(status, c.status) << c.what;
            continue;
        }
        ASSERT_TRUE(page) << c.what << ": status " << status;
        EXPECT_FALSE(page->Next(5s)) << c.what << ": a message came";
        EXPECT_EQ(page->closeCode(), 4003) << c.what;
        EXPECT_EQ(page->closeReason(), "this page may not drive the game manager") << c.what;
    }
    EXPECT_EQ(PlainGet(port_, "/"), 404);
    EXPECT_EQ(PlainGet(port_, "/?productid=demo"), 404);

    const std::string log = Log();
    EXPECT_EQ(log.find("opened"), std::string::npos) << log;
    std::size_t refusals = 0;
    for (std::size_t at = 0; (at = log.find("refused", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, std::size(cases) + 2) << log;
    // Every https page of the site is welcome, localhost as the Host too.
    Handshake ok = Page();
    ok.origin = "https://shop.play.localhost";
    ok.host = "localhost:" + std::to_string(port_);
    EXPECT_TRUE(WsClient::Open(ok));
}

// The page's own text in the bridge's log can neither end its line nor start a forged one.
TEST_F(BridgeTest, ThePagesProductIdStaysOnItsLogLine) {
    auto page = OpenPage("/?productid=demo%0D%0Atgm%20bridge:%20stopped%09%1B");
    ASSERT_TRUE(page);
    const std::string log = Log();
    EXPECT_NE(log.find(": opened (productid demo\\r\\ntgm bridge: stopped\\x09\\x1B)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\ntgm bridge: stopped"), std::string::npos) << log;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Loopback TCP is open to every account of the machine, and a script can send any Origin: a
// connection of another user is closed before the bridge reads a byte, over IPv4 and IPv6.
TEST_F(BridgeTest, ConnectionOfAnotherUserIsClosedUnread) {
    std::string skip;
    auto user = LocalUser::Create(&skip);
    if (!user) GTEST_SKIP() << skip;
    ASSERT_NE(log_.find(" and [::1]:"), std::string::npos) << log_;
    const std::string port = std::to_string(port_);
    for (const char* address : {"127.0.0.1", "::1"}) {
        // The same handshake from the bridge's own user gets its hello.
        RunResult own =
            test::Run({test::built::kWsProbe, address, port, "http://play.localhost:8000"});
        EXPECT_NE(own.out.find("message {\"hello\""), std::string::npos) << address << own.out;
        RunResult other = test::Run(
            user->As({test::built::kWsProbe, address, port, "http://play.localhost:8000"}));
        EXPECT_EQ(other.out, "end\n") << address << ": " << other.err;
    }
    const std::string log = Log();
    EXPECT_EQ(Count(log, "a connection of uid " + std::to_string(user->uid()) +
                             ", not the bridge's own user"),
              2u)
        << log;
    EXPECT_EQ(Count(log, ": opened"), 2u) << log;
}

// A page's first request in the same packet as its upgrade request is read as the page's.
TEST_F(BridgeTest, RequestInTheUpgradePacketIsAnswered) {
    RunResult r = test::Run({test::built::kWsProbe, "127.0.0.1", std::to_string(port_),
                             "http://play.localhost:8000",
                             R"({"id":1,"method":"GetGameStatus","params":["sample"]})"});
    EXPECT_NE(r.out.find(R"(message {"hr":0,"id":1,"out":0})"), std::string::npos)
        << r.out << Log();
}

TEST_F(BridgeTest, HugeDeepAndNulMessages) {
    auto page = OpenPage();
    ASSERT_TRUE(page);
    // 100,000 levels deep: an error that names the limit; the page goes on.
    ASSERT_TRUE(page->SendText(R"({"id":1,"method":"GetGameStatus","params":)" +
                               std::string(100000, '[') + std::string(100000, ']') + "}"));
    auto deep = page->Next();
    ASSERT_TRUE(deep);
    EXPECT_EQ((*deep)["id"], 1);
    EXPECT_EQ((*deep)["error"], "the request is nested deeper than 64 levels");
    auto nul = page->Call(2, "SetData", {std::string("k\0tail", 6), "v"});
    EXPECT_NE(nul["error"].get<std::string>().find("parameter 1 of SetData holds a NUL"),
              std::string::npos)
        << nul;
    EXPECT_EQ(page->Call(3, "GetGameStatus", {"sample"})["hr"], 0);

    // 2 MiB in one message: closed with 1009 once more than 1 MiB has come.
    page->SendTextInFrames(
        R"({"id":4,"method":"GetGameStatus","params":[")" + std::string(2u << 20, 'x') + "\"]}",
        64 * 1024);
    while (page->Next()) {
    }
    EXPECT_EQ(page->closeCode(), 1009) << Log();
    EXPECT_TRUE(Eventually([&] { return Log().find("closed with 1009") != std::string::npos; }));
}

// The 65th page is refused until one leaves; one that leaves while its control is inside a
// synchronous call frees its slot at once, and its control is released when the call returns.
TEST_F(BridgeTest, SixtyFifthPageGets503UntilOneLeaves) {
    std::vector<std::unique_ptr<WsClient>> pages;
    for (int i = 0; i < 64; ++i) {
        pages.push_back(OpenPage());
        ASSERT_TRUE(pages.back()) << i;
    }
    std::string stop;
    ASSERT_TRUE(HoldInSynchronousLaunch(*pages.front(), &stop));
    std::this_thread::sleep_for(300ms);  // the game runs, and the call waits for it
    int status = 0;
    EXPECT_FALSE(WsClient::Open(Page(), &status));
    EXPECT_EQ(status, 503);
    pages.front()->Close();
    pages.erase(pages.begin());
    EXPECT_TRUE(Eventually([&] { return WsClient::Open(Page()) != nullptr; }, 2s)) << Log();
    // The first page opened is page 1.
    EXPECT_EQ(Log().find("page 1: control released"), std::string::npos) << Log();
    std::ofstream(stop).put('x');
    EXPECT_TRUE(Eventually([&] {
        return Log().find("page 1: control released") != std::string::npos;
    })) << Log();
}

// A page whose product's server is silent holds up no other page: the other's control loads and
// says hello at once while the first still waits for its catalog.
TEST_F(BridgeTest, ASilentProductServerDelaysNoOtherPagesHello) {
    HttpServer products;
    products.Set("/silent.xml", HttpServer::Response::StallBeforeHeaders());
    products.Set("/healthy.xml",
                 HttpServer::Response::Text(
                     "<Response><Settings><ProductName>H</ProductName><TambleStreamSite>s"
                     "</TambleStreamSite></Settings><Games><Game><ID>gamma</ID></Game></Games>"
                     "</Response>"));
    products.Set("/products.xml",
                 HttpServer::Response::Text(
                     "<Response><Products><Product><ProductName>silent</ProductName><URL>" +
                     products.Url("/silent.xml") +
                     "</URL></Product><Product><ProductName>"
                     "healthy</ProductName><URL>" +
                     products.Url("/healthy.xml") + "</URL></Product></Products></Response>"));
    // Read again by every load: no page has loaded the demo's list yet.
    ASSERT_EQ(world_
                  .RunTgm({"reg", "add", "HKLM\\Software\\Quorvane\\TambleGameManager", "/v",
                           "ProductListURL", "/d", products.Url("/products.xml"), "/f"})
                  .exitCode,
              0);

    auto silent = WsClient::Open(Page("/?productid=silent"));
    ASSERT_TRUE(silent) << Log();
    ASSERT_TRUE(Eventually([&] {
        for (const auto& r : products.Requests())
            if (r.path == "/silent.xml") return true;
        return false;
    }));
    const auto start = std::chrono::steady_clock::now();
    auto healthy = OpenPage("/?productid=healthy");
    ASSERT_TRUE(healthy);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(healthy->Call(1, "GetAvailableGames")["out"], "gamma");
}

TEST_F(BridgeTest, SynchronousLaunchStallsNeitherOtherPagesNorPings) {
    auto a = OpenPage();
    auto b = OpenPage();
    ASSERT_TRUE(a && b);
    std::string stop;
    ASSERT_TRUE(HoldInSynchronousLaunch(*a, &stop));
    ASSERT_TRUE(a->Ping());
    // While a's game runs, b is answered at once.
    std::this_thread::sleep_for(300ms);
    auto status = b->Call(1, "GetGameStatus", {"sample"});
    EXPECT_EQ(status["out"], 2);
    EXPECT_TRUE(std::filesystem::exists(world_.path("games/sample")));
    std::ofstream(stop).put('x');
    // a's pong came before the end of its game: it precedes the launch's answer on the wire.
    std::optional<Json> answer;
    while ((answer = a->Next()) && !answer->contains("hr")) {
    }
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["id"], 2);
    EXPECT_EQ(a->pongs(), 1);
}

TEST_F(BridgeTest, ClosingOrDroppingMidInstallReleasesTheControlAtOnce) {
    // The installer's download stalls after 4 KiB, for as long as the test lasts.
    HttpServer stalling;
    stalling.Set("/sample-setup.exe", HttpServer::Response::StallAfter(1 << 20, 4096));
    const std::string catalog = world_.path("site/demo/catalog.xml");
    std::string xml = ReadAll(catalog);
    // The catalog's Length is that of the stalling answer: a longer body would fail at once.
    xml = std::regex_replace(
        xml, std::regex("<URL>[^<]*sample-setup.exe</URL>(\\s*)<Length>[0-9]*"),
        "<URL>" + stalling.Url("/sample-setup.exe") + "</URL>$1<Length>" + std::to_string(1 << 20));
    std::ofstream(catalog) << xml;

    // What stays for the process's life (the module, the runtime's threads) comes first.
    OpenPage()->Close();
    ASSERT_TRUE(Eventually([&] { return Log().find("control released") != std::string::npos; }));
    const std::size_t threads = CountEntries(Proc("task"));
    for (bool drop : {false, true}) {
        auto page = OpenPage();
        ASSERT_TRUE(page);
        ASSERT_EQ(page->Call(1, "InstallGame", {"sample", true})["out"], true);
        page->EventsThrough("OnDownloadUpdate");
        const std::string before = Log();
        const auto start = std::chrono::steady_clock::now();
        if (drop)
            page->Drop();
        else
            page->Close();
        EXPECT_TRUE(Eventually(
            [&] {
                std::string now = Log();
                return now.size() > before.size() &&
                       now.find("control released", before.size()) != std::string::npos;
            },
            3s))
            << Log();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    // Nothing of the two installs runs on: their workers were stopped and joined.
    EXPECT_TRUE(Eventually([&] { return CountEntries(Proc("task")) == threads; }, 3s))
        << CountEntries(Proc("task")) << " threads, " << threads << " before";
    auto next = OpenPage();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Call(1, "GetGameStatus", {"puzzle"})["hr"], 0);
}

TEST_F(BridgeTest, TwoHundredConnectCloseCyclesLeakNoThreadOrDescriptor) {
    // One cycle first, so that what stays for the process's life (the module, the runtime's
    // threads) is already there.
    auto released = [&](std::size_t n) {
        std::string log = Log();
        std::size_t count = 0;
        for (std::size_t at = 0; (at = log.find("control released", at)) != std::string::npos; ++at)
            ++count;
        return count == n;
    };
    OpenPage()->Close();
    ASSERT_TRUE(Eventually([&] { return released(1); }));
    const std::size_t threads = CountEntries(Proc("task"));
    const std::size_t fds = CountEntries(Proc("fd"));
    for (int i = 0; i < 200; ++i) {
        auto page = OpenPage(i % 2 ? "/?productid=demo" : "/");
        ASSERT_TRUE(page) << i;
        if (i % 2) {
            EXPECT_EQ(page->Call(i, "GetGameStatus", {"sample"})["hr"], 0);
        }
        if (i % 5 == 0)
            page->Drop();
        else
            page->Close();
    }
    EXPECT_TRUE(Eventually([&] {
        return released(201) && CountEntries(Proc("task")) == threads &&
               CountEntries(Proc("fd")) == fds;
    })) << CountEntries(Proc("task"))
        << " threads, " << CountEntries(Proc("fd")) << " descriptors";
}

TEST_F(BridgeTest, SigtermClosesEveryPageWithACloseFrame) {
    auto a = OpenPage();
    auto b = OpenPage("/");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(kill(bridge_->pid(), SIGTERM), 0);
    for (auto* page : {a.get(), b.get()})
        while (page->Next(10s)) {
        }
    EXPECT_EQ(a->closeCode(), 1001);
    EXPECT_EQ(b->closeCode(), 1001);
    EXPECT_EQ(bridge_->Wait(), 0);
    EXPECT_NE(Log().find("stopped"), std::string::npos) << Log();
}

// Requests that pile up behind a synchronous call are bounded: past 8 MiB waiting for its
// control the page is closed with 1008, and the bridge goes on for other pages.
TEST_F(BridgeTest, RequestsPilingUpBehindACallCloseThePageWith1008) {
    auto a = OpenPage();
    ASSERT_TRUE(a);
    std::string stop;
    ASSERT_TRUE(HoldInSynchronousLaunch(*a, &stop));
    std::this_thread::sleep_for(300ms);
    const std::string big =
        Json{{"id", 3}, {"method", "GetData"}, {"params", {std::string(1000000, 'k')}}}.dump();
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(a->SendText(big));
    while (a->Next(10s)) {
    }
    EXPECT_EQ(a->closeCode(), 1008);
    EXPECT_NE(Log().find("too many requests wait for its control; closed with 1008"),
              std::string::npos)
        << Log();
    std::ofstream(stop).put('x');
    auto b = OpenPage();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Call(1, "GetGameStatus", {"sample"})["out"], 2);
}

// Answers wait for a page only up to 1 MiB: a page that sends requests and never reads is closed
// with 1008 and its control released, and the bridge's memory stays bounded meanwhile.
TEST_F(BridgeTest, PageThatNeverReadsIsClosedAndMemoryStaysBounded) {
    auto page = OpenPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Call(1, "SetData", {"big", std::string(512 * 1024, 'x')})["hr"], 0);
    const long before = ResidentKiB();
    // 300 answers of 512 KiB each: 150 MiB if they were all kept.
    const std::string get = Json{{"id", 2}, {"method", "GetData"}, {"params", {"big"}}}.dump();
    long most = before;
    for (int i = 0; i < 300 && page->SendText(get); ++i) most = std::max(most, ResidentKiB());
    EXPECT_TRUE(Eventually([&] {
        most = std::max(most, ResidentKiB());
        return Log().find("page 1: control released") != std::string::npos;
    })) << Log();
    EXPECT_NE(Log().find("bytes wait for the page to read them; closed with 1008"),
              std::string::npos)
        << Log();
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory aside for a while: no bound on residence holds there.
    EXPECT_LT(most - before, 32 * 1024) << "KiB more than before the page's requests";
#endif
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(most, 64 * 1024) << "KiB resident";
#endif
    // The socket goes too, once the page has had the time to take the close frame.
    EXPECT_TRUE(Eventually([&] { return Log().find("page 1 (") != Log().rfind("page 1 ("); }, 15s))
        << Log();
    auto next = OpenPage();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Call(1, "GetGameStatus", {"sample"})["hr"], 0);
}

// Pages from which nothing comes past the idle timeout (not even the pong to the bridge's ping)
// are closed and free their slots for new pages.
TEST_F(BridgeTest, IdlePagesAreClosedAndFreeTheirSlots) {
    Start({"--idle-timeout", "4"});
    std::vector<std::unique_ptr<WsClient>> pages;
    for (int i = 0; i < 64; ++i) {
        pages.push_back(OpenPage());
        ASSERT_TRUE(pages.back()) << i;
    }
    int status = 0;
    EXPECT_FALSE(WsClient::Open(Page(), &status));
    EXPECT_EQ(status, 503);
    // None of them reads (so none answers a ping) until the bridge has given up on all.
    EXPECT_TRUE(Eventually([&] { return Count(Log(), "control released") == 64; }, 15s)) << Log();
    for (auto& page : pages) {
        while (page->Next(2s)) {
        }
        EXPECT_TRUE(page->closed());
    }
    EXPECT_TRUE(OpenPage());
}

// A connection that has not finished its handshake within 10 s is closed, however slowly it
// keeps sending.
TEST_F(BridgeTest, HandshakeNotDoneInTenSecondsIsClosed) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port_);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const auto start = std::chrono::steady_clock::now();
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    bool closed = false;
    for (std::size_t i = 0; !closed && std::chrono::steady_clock::now() - start < 20s; ++i) {
        // One byte of a never-ending header every half second.
        const char c = i < request.size() ? request[i] : 'x';
        closed = send(fd, &c, 1, MSG_NOSIGNAL) != 1;
        char byte;
        closed = closed || recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
        std::this_thread::sleep_for(500ms);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    close(fd);
    EXPECT_TRUE(closed);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 13s);
}

// Out of descriptors, the bridge waits and accepts again once some are free: it raised its soft
// limit to the hard one at start, and a flood beyond that never stops it.
TEST_F(BridgeTest, OutOfDescriptorsTheBridgeBacksOffAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
    // Out of descriptors, the sanitizers' own checks fail (they need descriptors to read memory)
    // and report errors that are not the bridge's.
    GTEST_SKIP() << "the sanitizers need descriptors of their own while the bridge has none";
#endif
    Start({}, {"/usr/bin/prlimit", "--nofile=40:96", "--"});
    EXPECT_NE(ReadAll(Proc("limits")).find("Max open files            96                   96"),
              std::string::npos)
        << ReadAll(Proc("limits"));
    std::vector<UniqueFd> flood;
    for (int i = 0; i < 120; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port_);
        if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            flood.emplace_back(fd);
        else
            close(fd);
    }
    EXPECT_TRUE(Eventually([&] {
        return Log().find("cannot accept a connection: Too many open files") != std::string::npos;
    })) << Log();
    flood.clear();
    EXPECT_TRUE(Eventually([&] { return WsClient::Open(Page()) != nullptr; })) << Log();
    EXPECT_EQ(kill(bridge_->pid(), 0), 0);
}

// A control inside a synchronous call can't be released: the bridge still closes every page at
// once, gives the call a few seconds, and then exits without it, saying so.
TEST_F(BridgeTest, SigtermDuringASynchronousCallExitsAfterTheGrace) {
    auto a = OpenPage();
    ASSERT_TRUE(a);
    std::string stop;
    ASSERT_TRUE(HoldInSynchronousLaunch(*a, &stop));
    std::this_thread::sleep_for(300ms);  // the game runs, and the call waits for it
    ASSERT_EQ(kill(bridge_->pid(), SIGTERM), 0);
    while (a->Next(10s)) {
    }
    EXPECT_EQ(a->closeCode(), 1001);
    EXPECT_EQ(bridge_->Wait(20s), 0);
    EXPECT_NE(Log().find("its control is still inside a call; left behind"), std::string::npos)
        << Log();
    std::ofstream(stop).put('x');  // the game ends
}

TEST(BridgeStartTest, RootIsRefusedAndASocketCanBeHandedOver) {
    DemoWorld world;
    if (geteuid() == 0) {
        auto r = world.RunTgm({"bridge", "--port", "0"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("refusing to run as root"), std::string::npos) << r.err;
    }

    // Socket activation: a listening socket on descriptor 3, LISTEN_PID the bridge's own pid
    // (the shell's, which exec keeps).
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const std::uint16_t port = ntohs(at.sin_port);

    const std::string err = world.path("activated-stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, listener, 3);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv{"/bin/sh", "-c",
                                  "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" bridge --allow-root",
                                  DemoWorld::Tgm()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(listener);

    ASSERT_TRUE(Eventually([&] {
        return ReadAll(err).find("socket activation") != std::string::npos;
    })) << ReadAll(err);
    Handshake h;
    h.port = port;
    auto page = WsClient::Open(h);
    ASSERT_TRUE(page) << ReadAll(err);
    auto hello = page->Next();
    EXPECT_TRUE(hello && hello->contains("hello"));
    kill(pid, SIGTERM);
    while (page->Next(10s)) {
    }
    EXPECT_EQ(page->closeCode(), 1001);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(err);
}

// 64 pages connecting, calling, closing and dropping at random for the length given, one of
// them sending garbage, while another user of the machine (where the test may make one) keeps
// connecting to the port: the bridge keeps running, refuses every connection of the other user,
// answers every well-formed request of its own, and ends with the threads and descriptors it
// had before.
void BridgeTest::Soak(std::chrono::seconds length) {
    // One page first, so that what stays for the process's life (the module, the runtime's own
    // threads, a sanitizer's) is already there.
    OpenPage()->Close();
    ASSERT_TRUE(Eventually([&] { return Log().find("control released") != std::string::npos; }))
        << Log();
    const std::size_t threads = CountEntries(Proc("task"));
    const std::size_t fds = CountEntries(Proc("fd"));

    std::string skip;
    auto other = LocalUser::Create(&skip);
    std::unique_ptr<Child> hammer;
    if (other) {
        const std::string probe = std::string(test::built::kWsProbe) + " \"$a\" " +
                                  std::to_string(port_) + " http://play.localhost:8000";
        hammer = std::make_unique<Child>(other->As({"/bin/sh", "-c",
                                                    "while :; do for a in 127.0.0.1 ::1; do " +
                                                        probe + " >/dev/null; done; done"}),
                                         world_.path("hammer-stderr.txt"));
    }

    const auto end = std::chrono::steady_clock::now() + length;
    std::atomic<long> sent{0}, answered{0}, opened{0};
    std::vector<std::string> faults(64);
    // A page that may meet a full house while other pages' controls are still being released.
    auto open = [&](std::mt19937& random) -> std::unique_ptr<WsClient> {
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            Handshake h = Page(random() % 4 ? "/?productid=demo" : "/");
            if (auto page = WsClient::Open(h, &status)) {
                if (auto hello = page->Next(); hello && hello->contains("hello")) {
                    ++opened;
                    return page;
                }
                return nullptr;
            }
            if (status != 503) return nullptr;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    };
    auto page = [&](int who) {
        std::mt19937 random(static_cast<unsigned>(who) + 1);
        while (std::chrono::steady_clock::now() < end) {
            auto client = open(random);
            if (!client) {
                if (std::chrono::steady_clock::now() < end)
                    faults[who] = "a page could not connect";
                return;
            }
            for (int n = static_cast<int>(random() % 6); n > 0; --n) {
                if (who == 0) {  // the one that sends garbage
                    std::string junk(random() % 200, '\0');
                    for (char& c : junk) c = static_cast<char>(random());
                    if (random() % 2)
                        client->SendBinary(junk);
                    else
                        client->SendText(random() % 2 ? junk : "{\"id\":" + junk);
                    continue;
                }
                const int id = static_cast<int>(random());
                static const char* const kMethods[] = {"GetGameStatus", "productid",
                                                       "GetAvailableGames", "IsGameInstalled"};
                const std::string method = kMethods[random() % 4];
                Json params = method == "GetGameStatus" || method == "IsGameInstalled"
                                  ? Json::array({"sample"})
                                  : Json::array();
                ++sent;
                const Json answer = client->Call(id, method, params);
                if (answer.contains("hr"))
                    ++answered;
                else
                    faults[who] = method + " unanswered: " + answer.dump();
            }
            if (random() % 3)
                client->Close();
            else
                client->Drop();
        }
    };
    std::vector<std::thread> pages;
    for (int who = 0; who < 64; ++who) pages.emplace_back(page, who);
    for (auto& t : pages) t.join();

    for (const std::string& fault : faults) EXPECT_EQ(fault, "") << Log().substr(0, 4000);
    EXPECT_EQ(answered.load(), sent.load());
    EXPECT_GT(opened.load(), 64);
    EXPECT_EQ(kill(bridge_->pid(), 0), 0) << "the bridge is gone";
    EXPECT_TRUE(Eventually(
        [&] { return CountEntries(Proc("task")) == threads && CountEntries(Proc("fd")) == fds; },
        20s))
        << CountEntries(Proc("task")) << " threads, " << CountEntries(Proc("fd")) << " descriptors";
    auto last = OpenPage();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Call(1, "GetGameStatus", {"sample"})["hr"], 0);
    if (!other) return;
    hammer.reset();
    const std::string log = Log();
    EXPECT_GT(Count(log, "a connection of uid " + std::to_string(other->uid()) +
                             ", not the bridge's own user"),
              10u)
        << log.substr(0, 4000);
    EXPECT_EQ(Count(log, ": opened"), static_cast<std::size_t>(opened.load()) + 2)
        << "pages opened";
}

TEST_F(BridgeTest, SoakOfSixtyFourPagesAtRandom) { Soak(60s); }
TEST_F(BridgeTest, SoakOfSixtyFourPagesAtRandomBriefly) { Soak(3s); }

// A game that `tgm launch` started is seen running by a page of the bridge at once; the page
// can't start it again, and stopping it from the page ends it for `tgm launch` too.
TEST_F(BridgeTest, ASessionOfTgmLaunchIsSeenAndStoppedByAPage) {
    ASSERT_EQ(world_.RunTgm({"install", "sample", "--productid", "demo"}).exitCode, 0);
    auto page = OpenPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Call(1, "IsGameRunning", {"sample"})["out"], false);
    Child launch({DemoWorld::Tgm(), "launch", "sample", "--productid", "demo", "--", "--wait-for",
                  world_.path("never")},
                 "");
    ASSERT_EQ(launch.ReadLine(30s).value_or("nothing"), "sample: game started");
    const auto started = std::chrono::steady_clock::now();
    int id = 2;
    EXPECT_TRUE(Eventually(
        [&] { return page->Call(id++, "IsGameRunning", {"sample"})["out"] == true; }, 1s));
    EXPECT_LE(std::chrono::steady_clock::now() - started, 1s);

    EXPECT_EQ(page->Call("again", "LaunchGame", {"sample", true})["out"], true);
    auto refused = page->EventsThrough("OnError");
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back()["args"][0], 2) << refused.back();

    EXPECT_EQ(page->Call("stop", "StopGame", {"sample"})["out"], true);
    EXPECT_EQ(launch.ReadLine(10s).value_or("nothing"), "sample: game ended");
    EXPECT_EQ(launch.Wait(10s), 0);
    EXPECT_EQ(page->Call("after", "IsGameRunning", {"sample"})["out"], false);
    EXPECT_EQ(page->Call("again", "StopGame", {"sample"})["out"], false);
}

// A bridge killed while its page's game plays leaves the session recorded; the game ends while
// no bridge runs, and the next bridge settles it once, up to the last sign of life of the
// killed one.
TEST_F(BridgeTest, ASessionOfAKilledBridgeIsSettledOnceAtTheNextStart) {
    auto page = OpenPage();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Call(1, "InstallGame", {"sample", false})["out"], true);
    const std::string stop = world_.path("stop-playing");
    ASSERT_EQ(page->Call(2, "LaunchGameParams", {"sample", "--wait-for " + stop, true})["out"],
              true);
    page->EventsThrough("OnGameStart");
    auto ps = world_.RunTgm({"ps", "--json"});
    const Json sessions = Json::parse(ps.out);
    ASSERT_EQ(sessions.size(), 1u) << ps.out << ps.err;
    const pid_t group = sessions[0]["group"].get<pid_t>();
    EXPECT_EQ(sessions[0]["startedBy"], "http://play.localhost:8000");  // the page's origin
    // Long enough for the watcher's sign of life every 2 s.
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(0, kill(bridge_->pid(), SIGKILL));
    bridge_->Wait(10s);
    page.reset();
    std::ofstream(stop).close();
    ASSERT_TRUE(Eventually([&] { return !process::GroupAlive(group); })) << "the game runs on";

    Start();
    page = OpenPage();
    ASSERT_TRUE(page);
    // Settled by the start itself: play time is read before anything asks for the session.
    const int played = page->Call(1, "GetPlayTime", {"sample"})["out"].get<int>();
    EXPECT_GE(played, 2);
    EXPECT_LE(played, 4);
    EXPECT_NE(page->Call(2, "GetLastPlayed", {"sample"})["out"], "");
    EXPECT_EQ(page->Call(3, "IsGameRunning", {"sample"})["out"], false);

    page.reset();
    Start();  // and once more: nothing left to settle
    page = OpenPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Call(1, "GetPlayTime", {"sample"})["out"], played);
    EXPECT_EQ(world_.RunTgm({"ps"}).out, "No game runs.\n");
}

}  // namespace
}  // namespace tgm::test
