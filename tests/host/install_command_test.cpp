// `tgm install` and `tgm shell` against a site whose installer comes slowly from a test server
// that answers Range requests: Ctrl-C, a killed run continued by the next one, kills at random
// points of a run, the rate cap, a page's CancelOperation, and the cause each failure tells.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/demo_world.h"
#include "testing/http_server.h"
#include "tests/support/small_filesystem.h"

namespace tgm::test {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
constexpr std::size_t kPadding = 8 * 1024 * 1024;

class InstallCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The demo's sample installer, padded to megabytes after its end, served by our server.
        body_ = InstallerPrelude() + ReadFile(world_.path("site/games/sample-setup.exe")) +
                "\nexit 0\n#" + std::string(kPadding, 'x') + "\n";
        WriteFile(world_.path("body"), body_);
        std::string catalog = ReadFile(world_.path("site/demo/catalog.xml"));
        const auto sample = catalog.find("<ID>sample</ID>");
        const auto end = catalog.find("</Game>", sample);
        std::string entry = catalog.substr(sample, end - sample);
        entry = std::regex_replace(entry, std::regex("<URL>[^<]*</URL>"),
                                   "<URL>" + server_.Url("/sample-setup.exe") + "</URL>");
        entry = std::regex_replace(entry, std::regex("<Length>[^<]*</Length>"),
                                   "<Length>" + std::to_string(body_.size()) + "</Length>");
        entry = std::regex_replace(entry, std::regex("<Digest>[^<]*</Digest>"),
                                   "<Digest>" + Sha1(world_.path("body")) + "</Digest>");
        catalog.replace(sample, end - sample, entry);
        catalog_ = catalog;
        server_.Set("/catalog.xml", HttpServer::Response::Text(catalog));
        server_.Set("/productlist.xml",
                    HttpServer::Response::Text(
                        "<Response><Products><Product><ProductName>demo</ProductName><URL>" +
                        server_.Url("/catalog.xml") + "</URL></Product></Products></Response>"));
        Serve(std::chrono::milliseconds(30));
        ASSERT_EQ(world_
                      .RunTgm({"reg", "add", kKey, "/v", "ProductListURL", "/d",
                               server_.Url("/productlist.xml"), "/f"})
                      .exitCode,
                  0);
    }

    // Lines put before the demo's installer, which then keeps its first line as a comment.
    virtual std::string InstallerPrelude() const { return ""; }

    void Serve(std::chrono::milliseconds chunkDelay) {
        auto installer = HttpServer::Response::Text(body_);
        installer.etag = "\"sample-1\"";
        installer.chunkDelay = chunkDelay;
        server_.Set("/sample-setup.exe", installer);
    }

    static std::string Sha1(const std::string& file) {
        RunResult r = test::Run({"/usr/bin/sha1sum", file});
        return r.out.substr(0, 40);
    }

    std::vector<HttpServer::Request> InstallerRequests() const {
        std::vector<HttpServer::Request> found;
        for (const auto& r : server_.Requests())
            if (r.path == "/sample-setup.exe") found.push_back(r);
        return found;
    }

    std::uintmax_t PartialBytes() const {
        std::uintmax_t bytes = 0;
        const stdfs::path folder = world_.path("cache/tgm/partial");
        if (!stdfs::exists(folder)) return 0;
        for (const auto& e : stdfs::directory_iterator(folder))
            if (e.path().extension() != ".validator") bytes += stdfs::file_size(e.path());
        return bytes;
    }

    std::set<stdfs::path> StagingFolders() const {
        std::set<stdfs::path> found;
        if (!stdfs::exists(world_.path("cache/tgm/staging"))) return found;
        for (const auto& e : stdfs::directory_iterator(world_.path("cache/tgm/staging")))
            if (e.path().filename().string().starts_with("QVM")) found.insert(e.path());
        return found;
    }

    bool StagingEmpty() const { return StagingFolders().empty(); }

    // Starts `tgm install sample` and reads until `lines` progress lines have come (progress and
    // status lines are on its standard error, read here with its output).
    std::unique_ptr<Child> StartInstall(int lines = 1) {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{DemoWorld::Tgm(), "install", "sample", "--productid", "demo"},
            "");
        while (auto line = child->ReadLine(std::chrono::seconds(30)))
            if (line->find('%') != std::string::npos && --lines == 0) break;
        return child;
    }

    static constexpr const char* kKey = "HKLM\\Software\\Quorvane\\TambleGameManager";
    DemoWorld world_;
    HttpServer server_;
    std::string body_;
    std::string catalog_;  // as served, the sample's entry pointing at our server
};

// Ctrl-C stops the download, says where the partial file is and exits 130; a run killed outright
// leaves its partial file too; each next run continues from the bytes kept, with a Range request
// and the first answer's ETag, and the last one installs the game.
TEST_F(InstallCommandTest, AnInterruptedInstallIsContinuedByTheNextRun) {
    auto first = StartInstall();
    ASSERT_EQ(kill(first->pid(), SIGINT), 0);
    std::string out;
    while (auto line = first->ReadLine(std::chrono::seconds(30))) out += *line + "\n";
    EXPECT_EQ(first->Wait(), 130);
    EXPECT_NE(out.find(") stays in " + world_.path("cache") + "/tgm/partial for the next install"),
              std::string::npos)
        << out;
    const std::uintmax_t afterCancel = PartialBytes();
    EXPECT_GT(afterCancel, 0u);
    EXPECT_LT(afterCancel, body_.size());
    EXPECT_TRUE(StagingEmpty());

    auto second = StartInstall(2);  // the first shows the bytes kept
    ASSERT_EQ(kill(second->pid(), SIGKILL), 0);
    second->Wait();
    auto requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(afterCancel) + "-");
    EXPECT_EQ(requests[1].Header("If-Range"), "\"sample-1\"");
    const std::uintmax_t afterKill = PartialBytes();
    EXPECT_GT(afterKill, afterCancel);

    Serve(std::chrono::milliseconds(0));
    RunResult last = world_.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(last.exitCode, 0) << last.out << last.err;
    EXPECT_NE(last.out.find("sample: installed"), std::string::npos) << last.out;
    requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Header("Range"), "bytes=" + std::to_string(afterKill) + "-");
    EXPECT_EQ(PartialBytes(), 0u);
}

// Ctrl-C prints one line (beside the progress lines): the partial file it keeps and its size
// when the catalog gives a digest, else that nothing is kept; the staging folder goes either way.
TEST_F(InstallCommandTest, CtrlCSaysWhetherAPartialFileIsKept) {
    struct Case {
        bool digest;
        std::string line;
    };
    const Case cases[] = {
        {true, "sample: install cancelled; the partial download ("},
        {false,
         "sample: install cancelled; no partial download is kept: the next install "
         "starts from the beginning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest ? "with a digest" : "without a digest");
        server_.Set(
            "/catalog.xml",
            HttpServer::Response::Text(
                c.digest ? catalog_
                         : std::regex_replace(catalog_, std::regex("<Digest>[^<]*</Digest>"), "")));
        auto child = StartInstall();
        ASSERT_EQ(kill(child->pid(), SIGINT), 0);
        std::vector<std::string> lines;
        while (auto line = child->ReadLine(std::chrono::seconds(30)))
            if (line->find('%') == std::string::npos) lines.push_back(*line);
        EXPECT_EQ(child->Wait(), 130);
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0] + "\n" + lines.back());
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        EXPECT_EQ(PartialBytes() > 0, c.digest);
        EXPECT_TRUE(StagingEmpty());
        if (c.digest) {
            EXPECT_NE(lines[0].find(" stays in " + world_.path("cache") + "/tgm/partial"),
                      std::string::npos)
                << lines[0];
            stdfs::remove_all(world_.path("cache/tgm/partial"));
        }
    }
}

// Two installs of one game at once (two pages, two programs) never write one partial file
// together: the second downloads into its own staging folder. Only one installer runs: the
// second install waits for the first's, finds the game installed and ends as installed too.
class OneInstallerAtATimeTest : public InstallCommandTest {
  protected:
    std::string InstallerPrelude() const override {
        const std::string runs = world_.path("runs.txt");
        return "#!/bin/sh\necho start >> '" + runs + "'\nsleep 1\necho end >> '" + runs + "'\n";
    }
};

TEST_F(OneInstallerAtATimeTest, TwoInstallsOfOneGameAtOnceBothSucceedWithOneInstaller) {
    // Downloads of half a second or so: the second install's ends while the first's installer
    // runs.
    Serve(std::chrono::milliseconds(5));
    auto first = StartInstall();
    auto second = StartInstall();
    std::string out;
    for (auto* child : {first.get(), second.get()}) {
        while (auto line = child->ReadLine(std::chrono::seconds(60))) out += *line + "\n";
        EXPECT_EQ(child->Wait(), 0) << out;
    }
    std::size_t installed = 0;
    for (std::size_t at = 0; (at = out.find("sample: installed", at)) != std::string::npos; ++at)
        ++installed;
    EXPECT_EQ(installed, 2u) << out;
    EXPECT_EQ(ReadFile(world_.path("runs.txt")), "start\nend\n");
    EXPECT_EQ(PartialBytes(), 0u);
    EXPECT_TRUE(StagingEmpty());
}

// A kept partial download longer than the server's file can't be its beginning: the server's
// 416 to its continuation says so, and the next install downloads the whole file again.
TEST_F(InstallCommandTest, APartialLongerThanTheServersFileIsDownloadedAgain) {
    auto first = StartInstall();
    ASSERT_EQ(kill(first->pid(), SIGINT), 0);
    EXPECT_EQ(first->Wait(), 130);
    std::vector<stdfs::path> partials;
    for (const auto& e : stdfs::directory_iterator(world_.path("cache/tgm/partial")))
        if (e.path().extension() != ".validator") partials.push_back(e.path());
    ASSERT_EQ(partials.size(), 1u);
    stdfs::resize_file(partials[0], body_.size() + 1);

    Serve(std::chrono::milliseconds(0));
    RunResult next = world_.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("sample: installed"), std::string::npos) << next.out;
    auto requests = InstallerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(body_.size() + 1) + "-");
    EXPECT_FALSE(requests[2].HasHeader("Range"));
    EXPECT_EQ(PartialBytes(), 0u);
}

// `tgm install` killed outright at random points of its download, its check and its installer's
// run. After each kill the next install of the game succeeds, and what the killed run may leave
// is exactly this:
//   - in the temporary folder, its own staging folder QVM*.tmp, private to the user, holding
//     nothing (killed before the download finished: the bytes are in the cache) or the whole
//     installer, sealed (killed during the check or the installer's run); it stays until it is
//     a day old, when the next install removes it;
//   - in the cache's tgm/partial, one file with the first bytes of the installer, which the next
//     install continues and takes away.
class InstallKillTest : public InstallCommandTest {
  protected:
    // The installer says who it is and takes its time, so that kills land during its run.
    std::string InstallerPrelude() const override {
        return "#!/bin/sh\necho $$ > '" + world_.path("installer.pid") + "'\nsleep 0.4\n";
    }

    static bool Alive(pid_t pid) {
        if (kill(pid, 0) != 0) return false;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || line.compare(close + 2, 1, "Z") != 0;
    }

    // A killed `tgm` leaves its installer running: the next install waits for it to end so that
    // two installers never write the game at once. True when one was running.
    bool WaitForOrphanedInstaller() {
        const std::string file = world_.path("installer.pid");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to write its pid
        if (!stdfs::exists(file)) return false;
        const pid_t pid = std::stoi(ReadFile(file));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Alive(pid) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(Alive(pid)) << "the installer of a killed run did not end";
        stdfs::remove(file);
        return true;
    }

    // The staging folder a killed run left: private, and empty or holding the sealed installer.
    // True when it holds the installer.
    bool CheckLeftStagingFolder(const stdfs::path& folder) const {
        const std::string name = folder.filename().string();
        EXPECT_TRUE(name.ends_with(".tmp")) << name;
        EXPECT_TRUE(stdfs::is_directory(folder)) << name;
        struct stat info {};
        EXPECT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << name;
        std::vector<std::string> inside;
        for (const auto& e : stdfs::directory_iterator(folder))
            inside.push_back(e.path().filename().string());
        if (inside.empty()) return false;
        EXPECT_EQ(inside, std::vector<std::string>{"setup.exe"}) << name;
        const stdfs::path installer = folder / "setup.exe";
        EXPECT_EQ(stdfs::status(installer).permissions() &
                      (stdfs::perms::owner_write | stdfs::perms::group_write |
                       stdfs::perms::others_write),
                  stdfs::perms::none)
            << name;
        EXPECT_TRUE(ReadFile(installer) == body_) << name << " holds another installer";
        return true;
    }

    // The cache holds at most one partial download, a beginning of the installer.
    void CheckPartials() const {
        const stdfs::path folder = world_.path("cache/tgm/partial");
        if (!stdfs::exists(folder)) return;
        int files = 0;
        for (const auto& e : stdfs::directory_iterator(folder)) {
            if (e.path().extension() == ".validator") continue;
            ++files;
            const std::string bytes = ReadFile(e.path());
            EXPECT_LE(bytes.size(), body_.size());
            EXPECT_TRUE(body_.compare(0, bytes.size(), bytes) == 0)
                << e.path() << " is not a beginning of the installer";
        }
        EXPECT_LE(files, 1);
    }
};

TEST_F(InstallKillTest, AnInstallKilledAnywhereIsFollowedByOneThatSucceeds) {
    constexpr int kRounds = 20;
    // From the start of `tgm` to the end of its installer: the catalog, eight MiB in 128 chunks
    // 5 ms apart, the check, and the installer's 0.4 s. Each round kills within one quarter of
    // it, at random, so that every part is hit.
    constexpr int kSpanMs = 1600;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::map<std::string, int> killedDuring;
    const auto started = std::chrono::steady_clock::now();

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::set<stdfs::path> before = StagingFolders();
        Serve(std::chrono::milliseconds(5));
        const int quarter = kSpanMs / 4;
        const int delay = std::uniform_int_distribution<int>((round % 4) * quarter,
                                                             (round % 4 + 1) * quarter)(random);
        {
            Child run({DemoWorld::Tgm(), "install", "sample", "--productid", "demo"},
                      world_.path("install-stderr.txt"));
            if (round % 4 == 3) {
                // The last quarter's kills wait for the installer to have started, however slow
                // the machine (a sanitizer's build moves every other point).
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (!stdfs::exists(world_.path("installer.pid")) &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            }
            ASSERT_EQ(kill(run.pid(), SIGKILL), 0);
            run.Wait();
        }
        const bool installerRan = WaitForOrphanedInstaller();

        std::set<stdfs::path> left = StagingFolders();
        std::vector<stdfs::path> added;
        for (const auto& f : left)
            if (!before.contains(f)) added.push_back(f);
        ASSERT_LE(added.size(), 1u);
        for (const auto& f : before) EXPECT_TRUE(left.contains(f)) << f;
        bool staged = false;
        if (!added.empty()) staged = CheckLeftStagingFolder(added.front());
        CheckPartials();
        ++killedDuring[installerRan         ? "the installer's run"
                       : staged             ? "the check"
                       : PartialBytes() > 0 ? "the download"
                                            : "the start"];

        Serve(std::chrono::milliseconds(0));
        RunResult next = world_.RunTgm({"install", "sample", "--productid", "demo"});
        ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(next.out.find("sample: installed"), std::string::npos) << next.out;
        stdfs::remove(world_.path("installer.pid"));
        // The install that succeeded took the partial download and left no folder of its own.
        EXPECT_EQ(PartialBytes(), 0u);
        EXPECT_EQ(StagingFolders(), left);
    }
    std::string spread;
    for (const auto& [part, count] : killedDuring)
        spread += part + ": " + std::to_string(count) + "; ";
    std::cout << "kills during " << spread << "\n";
    EXPECT_GT(killedDuring["the download"], 0) << spread;
    EXPECT_GT(killedDuring["the installer's run"], 0) << spread;

    // A day on, the next install removes what killed runs left; a younger folder stays.
    std::set<stdfs::path> left = StagingFolders();
    ASSERT_FALSE(left.empty());
    const stdfs::path young = *left.begin();
    for (const auto& f : left)
        if (f != young)
            stdfs::last_write_time(f, stdfs::file_time_type::clock::now() - std::chrono::hours(25));
    RunResult later = world_.RunTgm({"install", "sample", "--productid", "demo"});
    EXPECT_EQ(later.exitCode, 0) << later.out << later.err;
    EXPECT_EQ(StagingFolders(), std::set<stdfs::path>{young});
    std::cout << "rounds took "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  started)
                     .count()
              << " s\n";
}

// The cap of --limit-rate for one run, and of MaxDownloadRate in the control's settings.
TEST_F(InstallCommandTest, TheRateCapHoldsTheDownload) {
    Serve(std::chrono::milliseconds(0));
    const auto timed = [&](std::vector<std::string> args) {
        const auto start = std::chrono::steady_clock::now();
        RunResult r = world_.RunTgm(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        world_.RunTgm({"uninstall", "sample", "--productid", "demo"});
        return std::chrono::steady_clock::now() - start;
    };
    // Eight MiB at 8 MiB/s: a second, less the cap's first eighth of a second and one chunk;
    // uncapped, a few tenths. How the cap holds over time is the internet functions' own test.
    EXPECT_GT(timed({"install", "sample", "--productid", "demo", "--limit-rate", "8M"}),
              std::chrono::milliseconds(800));
    ASSERT_EQ(world_
                  .RunTgm({"reg", "add", kKey, "/v", "MaxDownloadRate", "/t", "REG_DWORD", "/d",
                           std::to_string(8 * 1024 * 1024), "/f"})
                  .exitCode,
              0);
    EXPECT_GT(timed({"install", "sample", "--productid", "demo"}), std::chrono::milliseconds(800));
    RunResult bad = world_.RunTgm({"install", "sample", "--limit-rate", "fast"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--limit-rate"), std::string::npos);
}

// A failed install's OnError carries, as its detail, the cause the log writes: for a full disk
// (the cache on a filesystem of 1 MiB), an error status, a connection that drops and gets no
// further on any of its retries, and the page's cancel. "#" stands for a number of bytes.
TEST_F(InstallCommandTest, AFailedInstallsErrorCarriesItsCause) {
    SmallFilesystem small(1024 * 1024);
    const std::string length = std::to_string(body_.size());
    constexpr std::size_t kDropAt = 100000;
    auto dropping = HttpServer::Response::Text(body_);
    dropping.etag = "\"sample-1\"";
    auto resumedToNothing = dropping;
    resumedToNothing.cutAfterBytes = 0;
    dropping.cutAfterBytes = kDropAt;
    dropping.then = std::make_shared<const HttpServer::Response>(resumedToNothing);
    enum class Fault { DiskFull, NotFound, Drops, Cancelled };
    const struct Case {
        const char* name;
        Fault fault;
        std::string cause;
    } cases[] = {
        {"a full disk", Fault::DiskFull,
         "Not enough disk space in " + small.path().string() + "/tgm/partial: " + length +
             " bytes needed, # bytes free."},
        {"an error status", Fault::NotFound,
         "The server answered 404 Not Found for " + server_.Url("/sample-setup.exe")},
        {"a dropped connection", Fault::Drops,
         "The connection dropped at " + std::to_string(kDropAt) + " of " + length +
             " bytes; 5 tries failed"},
        {"a cancel", Fault::Cancelled, "cancelled"},
    };
    auto matches = [](const std::string& detail, const std::string& cause) {
        const std::size_t hash = cause.find('#');
        if (hash == std::string::npos) return detail == cause;
        const std::string head = cause.substr(0, hash), tail = cause.substr(hash + 1);
        if (detail.size() <= head.size() + tail.size() || !detail.starts_with(head) ||
            !detail.ends_with(tail))
            return false;
        const std::string number =
            detail.substr(head.size(), detail.size() - head.size() - tail.size());
        return number.find_first_not_of("0123456789") == std::string::npos;
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stdfs::remove_all(world_.path("cache/tgm/partial"));
        std::vector<std::string> argv{"/usr/bin/env"};
        switch (c.fault) {
            case Fault::DiskFull:
                if (!small.mounted()) {
                    skipped = small.reason();
                    continue;
                }
                argv.push_back("XDG_CACHE_HOME=" + small.path().string());
                break;
            case Fault::NotFound:
                server_.Set("/sample-setup.exe", HttpServer::Response::Text("gone", 404));
                break;
            case Fault::Drops:
                server_.Set("/sample-setup.exe", dropping);
                argv.push_back("TGM_INET_TIMEOUT_MS=300");  // the pauses between the retries
                break;
            case Fault::Cancelled:
                Serve(std::chrono::milliseconds(30));
                break;
        }
        argv.insert(argv.end(), {DemoWorld::Tgm(), "shell", "--productid", "demo"});
        Child shell(argv, world_.path("shell-stderr.txt"));
        auto send = [&](int id, const std::string& method, Json params) {
            EXPECT_TRUE(
                shell.WriteLine(Json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        };
        send(1, "InstallGame", Json::array({"sample", true}));
        Json error;
        bool cancelled = false;
        while (auto line = shell.ReadLine(std::chrono::seconds(30))) {
            const Json j = Json::parse(*line);
            if (c.fault == Fault::Cancelled && !cancelled &&
                j.value("event", "") == "OnDownloadUpdate") {
                send(2, "CancelOperation", Json::array());
                cancelled = true;
            }
            if (j.value("event", "") == "OnError") {
                error = j;
                break;
            }
        }
        EXPECT_EQ(error["args"], Json::array({1})) << error.dump();
        EXPECT_TRUE(error.contains("detail") && matches(error["detail"], c.cause))
            << error.dump() << "\nwanted " << c.cause;
        shell.CloseInput();
        EXPECT_EQ(shell.Wait(), 0);
    }
    if (!skipped.empty()) GTEST_SKIP() << "the full disk's case: " << skipped;
}

// A page cancels a running download (true, then OnError 1); with nothing running, or with a
// game running, CancelOperation answers false.
TEST_F(InstallCommandTest, APageCancelsADownload) {
    auto shell = world_.StartShell({"--productid", "demo"});
    auto ask = [&](int id, const std::string& method, Json params) {
        EXPECT_TRUE(
            shell->WriteLine(Json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        std::vector<Json> events;
        while (auto line = shell->ReadLine(std::chrono::seconds(30))) {
            Json j = Json::parse(*line);
            if (j.contains("event")) continue;
            return j;
        }
        return Json();
    };
    EXPECT_EQ(ask(1, "CancelOperation", Json::array())["out"], false);
    EXPECT_EQ(ask(2, "InstallGame", Json::array({"sample", true}))["out"], true);
    std::optional<std::string> line;
    while ((line = shell->ReadLine(std::chrono::seconds(30))))
        if (line->find("OnDownloadUpdate") != std::string::npos) break;
    EXPECT_EQ(ask(3, "CancelOperation", Json::array())["out"], true);
    Json error;
    while ((line = shell->ReadLine(std::chrono::seconds(30)))) {
        Json j = Json::parse(*line);
        if (j.value("event", "") == "OnError") {
            error = j;
            break;
        }
    }
    EXPECT_EQ(error["args"], Json::array({1}));
    EXPECT_TRUE(StagingEmpty());
    EXPECT_GT(PartialBytes(), 0u);
    shell->CloseInput();
    EXPECT_EQ(shell->Wait(), 0);
}

}  // namespace
}  // namespace tgm::test
