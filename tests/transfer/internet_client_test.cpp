// The download client against a real server on 127.0.0.1: files, progress and error messages,
// log lines and exceptions, for a good download and for each way one fails.

#include "transfer/internet_client.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/logger.h"
#include "platform/base/last_error.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/support/fake_env.h"

namespace tgm {
namespace {

using test::HttpServer;
namespace stdfs = std::filesystem;

constexpr char kAgent[] = "TambleGameManager 1.2.0.0013";

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::set<std::string> OpenFds() {
    std::set<std::string> fds;
    for (const auto& e : stdfs::directory_iterator("/proc/self/fd"))
        fds.insert(e.path().filename().string());
    return fds;
}

using std::chrono::milliseconds;

class InternetClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stdfs::create_directory(dir_ / "log");
        Logger().SetDirectory((dir_ / "log").string());
        Logger().SetLevelMask(15);
        logStart_ = LogLines().size();
        window_ = CreateHiddenWindow([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
            posted_.push_back({m, w, l});
            return 0;
        });
        progress_ = RegisterWindowMessageA("TambleGameManagerDownloadUpdate");
        error_ = RegisterWindowMessageA("TambleGameManagerError");
        client_.SetErrorNotification(error_, 0, 1);
        fdsBefore_ = OpenFds();
        server_.emplace();
    }
    void TearDown() override {
        server_.reset();
        EXPECT_EQ(OpenFds(), fdsBefore_) << "a descriptor was left open";
        DestroyWindow(window_);
    }

    // The log lines written since the test began, as "<tag>> <text>".
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        for (const auto& e : stdfs::directory_iterator(dir_ / "log")) {
            std::string content = test::ReadFile(e.path());
            for (std::size_t pos = 0, end; (end = content.find("\r\n", pos)) != std::string::npos;
                 pos = end + 2) {
                std::string line = content.substr(pos, end - pos);
                std::size_t dash = line.find(" - ");
                lines.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
            }
        }
        return lines;
    }
    std::vector<std::string> NewLogLines() {
        auto all = LogLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(logStart_, all.size())),
                all.end()};
    }

    enum class Outcome { Returned, WinInet, DownloadError };
    struct Result {
        Outcome outcome;
        std::string message;
    };
    Result Download(const std::string& url, const std::string& path, bool withWindow = true,
                    const DownloadOptions& options = {}) {
        Result r{Outcome::Returned, {}};
        try {
            client_.Download(url, path, withWindow ? window_ : nullptr, progress_, options);
        } catch (const CWinInetException& e) {
            r = {Outcome::WinInet, e.Message()};
            EXPECT_EQ(e.Url(), url);
        } catch (const CDownloadError& e) {
            r = {Outcome::DownloadError, e.what()};
        }
        window::PumpPending();
        return r;
    }
    std::uint64_t ProgressTotal() const {
        std::uint64_t total = 0;
        for (const auto& p : posted_) {
            if (p.message != progress_) continue;
            EXPECT_GT(p.wParam, 0u);
            EXPECT_EQ(p.lParam, 0);
            total += p.wParam;
        }
        return total;
    }
    std::size_t Count(UINT message) const {
        std::size_t n = 0;
        for (const auto& p : posted_) n += p.message == message;
        return n;
    }

    void CapTimeouts(int ms) { env_->SetTimeoutCap(milliseconds(ms)); }

    // Back-offs take no time. Time-outs are short only where a case waits for one; the cap is
    // above the longest back-off, so that back-offs keep their own lengths.
    test::ScopedFakeEnv env_{milliseconds(20000)};
    test::TempDir dir_;
    std::size_t logStart_ = 0;
    HWND window_ = nullptr;
    UINT progress_ = 0, error_ = 0;
    std::vector<Posted> posted_;
    CInternetClient client_{kAgent};
    std::set<std::string> fdsBefore_;
    std::optional<HttpServer> server_;
};

TEST_F(InternetClientTest, WritesTheWholeBodyAndPostsEachChunk) {
    auto slow = HttpServer::Response::Generated(300000);
    slow.chunkSize = 50000;
    slow.chunkDelay = std::chrono::milliseconds(5);
    server_->Set("/setup.exe", slow);
    server_->Set("/empty.exe", HttpServer::Response::Text(""));
    struct Case {
        const char* path;
        std::string body;
    } cases[] = {{"/setup.exe", HttpServer::GeneratedBody(300000)}, {"/empty.exe", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        posted_.clear();
        std::string file = (dir_ / "setup.exe").string();
        ASSERT_TRUE(test::WriteFile(file, "an older and longer file that must be replaced"));
        Result r = Download(server_->Url(c.path), file);
        EXPECT_EQ(r.outcome, Outcome::Returned) << r.message;
        EXPECT_TRUE(test::ReadFile(file) == c.body);
        EXPECT_EQ(ProgressTotal(), c.body.size());
        EXPECT_EQ(Count(error_), 0u);
        if (c.body.size() == 300000) {
            EXPECT_GE(Count(progress_), 2u);  // one per chunk
        }
    }
    EXPECT_TRUE(NewLogLines().empty());
    auto request = server_->Requests().at(0);
    EXPECT_EQ(request.Header("User-Agent"), kAgent);
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.Header("Pragma"), "no-cache");

    // Without a window nothing is posted, and the file is still written.
    posted_.clear();
    std::string file = (dir_ / "quiet.exe").string();
    EXPECT_EQ(Download(server_->Url("/setup.exe"), file, false).outcome, Outcome::Returned);
    EXPECT_EQ(stdfs::file_size(file), 300000u);
    EXPECT_TRUE(posted_.empty());
}

TEST_F(InternetClientTest, AUrlThatCannotBeOpenedRaisesTheInternetErrorAndPostsNothing) {
    server_->Set("/stall", HttpServer::Response::StallBeforeHeaders());
    server_->Set("/tofile", HttpServer::Response::Redirect("file:///etc/passwd"));
    struct Case {
        std::string url;
        DWORD code;
    } cases[] = {{"http://downloads.invalid/setup.exe", ERROR_INTERNET_NAME_NOT_RESOLVED},
                 {"http://127.0.0.1:1/setup.exe", ERROR_INTERNET_CANNOT_CONNECT},
                 {server_->Url("/stall"), ERROR_INTERNET_TIMEOUT},
                 {server_->Url("/tofile"), ERROR_HTTP_REDIRECT_FAILED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CapTimeouts(c.code == ERROR_INTERNET_TIMEOUT ? 100 : 20000);
        logStart_ = LogLines().size();
        std::string file = (dir_ / "setup.exe").string();
        Result r = Download(c.url, file);
        EXPECT_EQ(r.outcome, Outcome::WinInet);
        EXPECT_EQ(r.message, SystemErrorText(c.code));
        EXPECT_FALSE(r.message.empty());
        EXPECT_TRUE(posted_.empty());
        EXPECT_FALSE(stdfs::exists(file));
        EXPECT_EQ(NewLogLines(),
                  (std::vector<std::string>{" D> InternetOpenUrl() Failed.", "*E> " + r.message}));
    }
}

TEST_F(InternetClientTest, AFailureAfterTheOpenPostsTheErrorLogsAndRaisesTheText) {
    server_->Set("/stall.exe", HttpServer::Response::StallAfter(100000, 4000));
    server_->Set("/cut.exe", HttpServer::Response::CutAfter(100000, 4000));
    server_->Set("/setup.exe", HttpServer::Response::Generated(100000));
    server_->Set("/missing.exe", HttpServer::Response::Text("#!/bin/sh\necho run\n", 404));
    server_->Set("/broken.exe", HttpServer::Response::Text("#!/bin/sh\necho run\n", 500));
    const std::string inMissingFolder = (dir_ / "no-such-folder" / "setup.exe").string();
    const std::string local = (dir_ / "setup.exe").string();
    // A dropped or stalled connection is taken up again five times, each after a pause twice
    // the one before (within the time-out cap) with a warning, then fails saying how far it
    // came. The server cuts every answer at 4000 bytes and gives no validator, so each retry
    // starts again from zero.
    auto retried = [](const char* path, DWORD code, std::vector<int> pauses) {
        std::vector<std::string> lines;
        for (int i = 1; i <= 5; ++i) {
            lines.push_back(" D> InternetQueryDataAvailable() Failed.");
            lines.push_back("*W> Download of http://127.0.0.1:PORT" + std::string(path) +
                            " interrupted at byte 4000 (" + SystemErrorText(code) + "); retry " +
                            std::to_string(i) + " of 5 in " + std::to_string(pauses[i - 1]) +
                            " ms.");
        }
        lines.push_back(" D> InternetQueryDataAvailable() Failed.");
        lines.push_back("*E> The connection " +
                        std::string(code == ERROR_INTERNET_TIMEOUT ? "stalled" : "dropped") +
                        " at 4000 of 100000 bytes; 5 tries failed");
        lines.push_back("*E> " + SystemErrorText(code));
        return lines;
    };
    const std::vector<int> doubling{1000, 2000, 4000, 8000, 16000};
    const std::vector<int> capped(5, 150);
    struct Case {
        std::string url;
        std::string path;
        std::uint64_t bytesKept;
        std::vector<std::string> lines;  // before "Failed to download the file: <url>"
        std::vector<int> pauses;         // between the tries, in ms
    } cases[] = {
        {server_->Url("/stall.exe"), local, 4000,
         retried("/stall.exe", ERROR_INTERNET_TIMEOUT, capped), capped},
        {server_->Url("/cut.exe"), local, 4000,
         retried("/cut.exe", ERROR_INTERNET_CONNECTION_ABORTED, doubling), doubling},
        {server_->Url("/setup.exe"), inMissingFolder, 0, {}, {}},
        // A full disk: the chunk can't be written, so the download must not report success.
        {server_->Url("/setup.exe"), "/dev/full", 0, {" D> WriteFile() Failed."}, {}},
        // An error page is never the file, whatever its body.
        {server_->Url("/missing.exe"),
         local,
         0,
         {"*E> The server answered 404 Not Found for http://127.0.0.1:PORT/missing.exe"},
         {}},
        {server_->Url("/broken.exe"),
         local,
         0,
         {"*E> The server answered 500 Internal Server Error for "
          "http://127.0.0.1:PORT/broken.exe"},
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url + " -> " + c.path);
        for (auto& line : c.lines) {
            const std::size_t port = line.find("PORT");
            if (port != std::string::npos) line.replace(port, 4, std::to_string(server_->port()));
        }
        // A stall is waited for, in real time.
        CapTimeouts(c.url.ends_with("/stall.exe") ? 150 : 20000);
        posted_.clear();
        logStart_ = LogLines().size();
        const std::size_t slept = env_->Sleeps().size();
        Result r = Download(c.url, c.path);
        const std::string failed = "Failed to download the file: " + c.url;
        EXPECT_EQ(r.outcome, Outcome::DownloadError);
        EXPECT_EQ(r.message, failed);
        auto lines = c.lines;
        lines.push_back("*E> " + failed);
        EXPECT_EQ(NewLogLines(), lines);
        EXPECT_EQ(ProgressTotal(), c.bytesKept);
        ASSERT_FALSE(posted_.empty());
        EXPECT_EQ(posted_.back().message, error_);
        EXPECT_EQ(posted_.back().wParam, 0u);
        EXPECT_EQ(posted_.back().lParam, 1);
        if (c.path == local) {
            EXPECT_TRUE(test::ReadFile(local) == HttpServer::GeneratedBody(c.bytesKept));
        }
        std::vector<int> pauses;
        const auto sleeps = env_->Sleeps();
        for (std::size_t i = slept; i < sleeps.size(); ++i)
            pauses.push_back(
                static_cast<int>(std::chrono::duration_cast<milliseconds>(sleeps[i]).count()));
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST_F(InternetClientTest, AShortWriteFailsTheDownloadAndRemovesWhatWasWritten) {
    // A child process whose files may not grow past 64000 bytes, as on a nearly full disk.
    server_->Set("/setup.exe", HttpServer::Response::Generated(300000));
    const std::string url = server_->Url("/setup.exe");
    const std::string file = (dir_ / "setup.exe").string();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64000, 64000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int code = 10;
        try {
            client_.Download(url, file, window_, progress_);
            code = 1;  // reported success
        } catch (const CDownloadError& e) {
            code = std::string(e.what()) == "Failed to download the file: " + url ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        window::PumpPending();
        if (code == 0 && (posted_.empty() || posted_.back().message != error_)) code = 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(stdfs::exists(file));  // the space goes back
    auto lines = NewLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " D> WriteFile() Failed.");
    EXPECT_EQ(lines[1], "*E> Failed to download the file: " + url);
}

// Cuts at offsets of the file, each taken up again with a Range request from the bytes on disk
// and the first answer's ETag as If-Range, end in the whole file; progress adds up to its length.
// Retries are counted only while a connection gets no further than those before it.
TEST_F(InternetClientTest, ACutDownloadIsResumedFromTheBytesOnDisk) {
    constexpr std::uint64_t kLength = 300000;
    struct Case {
        const char* name;
        std::vector<std::uint64_t> cuts;
    } cases[] = {{"after the first byte", {1}},
                 {"inside the first chunk", {4000}},
                 {"twice, far apart", {65536, 250000}},
                 {"five times", {10, 20, 30, 40, 299999}},
                 {"eight times, each further on", {10, 20, 30, 40, 50, 60, 70, 299999}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = HttpServer::Response::Generated(kLength);
        response.etag = "\"v1\"";
        response.cutsAt = c.cuts;
        server_->Set("/setup.exe", response);
        const std::size_t before = server_->RequestCount();
        posted_.clear();
        logStart_ = LogLines().size();
        const std::string file = (dir_ / "setup.exe").string();
        Result r = Download(server_->Url("/setup.exe"), file);
        ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
        EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength));
        EXPECT_EQ(ProgressTotal(), kLength);
        EXPECT_EQ(Count(error_), 0u);
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size() - before, c.cuts.size() + 1);
        EXPECT_FALSE(requests[before].HasHeader("Range"));
        for (std::size_t i = 0; i < c.cuts.size(); ++i) {
            const auto& resumed = requests[before + 1 + i];
            EXPECT_EQ(resumed.Header("Range"), "bytes=" + std::to_string(c.cuts[i]) + "-");
            EXPECT_EQ(resumed.Header("If-Range"), "\"v1\"");
        }
        std::size_t warnings = 0;
        for (const auto& line : NewLogLines()) warnings += line.rfind("*W> Download of ", 0) == 0;
        EXPECT_EQ(warnings, c.cuts.size());
    }
}

// A server that trickles (bytes keep coming, under 1 KiB/s) stalls the download as silence does:
// it is taken up again from the bytes on disk, and the whole file arrives.
TEST_F(InternetClientTest, ATricklingDownloadIsAStallAndIsResumed) {
    CapTimeouts(500);
    constexpr std::uint64_t kLength = 100000;
    auto fast = std::make_shared<HttpServer::Response>(HttpServer::Response::Generated(kLength));
    fast->etag = "\"v1\"";
    auto trickle = *fast;
    trickle.chunkSize = 16;
    trickle.chunkDelay = std::chrono::milliseconds(100);
    trickle.then = fast;
    server_->Set("/setup.exe", trickle);
    const std::size_t before = server_->RequestCount();
    const std::string file = (dir_ / "setup.exe").string();
    Result r = Download(server_->Url("/setup.exe"), file);
    ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
    EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength));
    EXPECT_EQ(ProgressTotal(), kLength);
    auto requests = server_->Requests();
    ASSERT_EQ(requests.size() - before, 2u);
    const std::string range = requests[before + 1].Header("Range");
    EXPECT_TRUE(range.starts_with("bytes=") && range != "bytes=0-") << range;
    EXPECT_EQ(requests[before + 1].Header("If-Range"), "\"v1\"");
}

// A file that changed on the server, or a server that answers a Range request with the whole
// file, restarts from zero: nothing is spliced, and progress does not count the bytes twice.
TEST_F(InternetClientTest, AChangedFileOrAServerWithoutRangesRestartsFromZero) {
    constexpr std::uint64_t kLength = 200000;
    auto changed = std::make_shared<HttpServer::Response>(HttpServer::Response::Generated(kLength));
    changed->etag = "\"v2\"";
    changed->generatedSeed = 7;
    auto first = HttpServer::Response::Generated(kLength);
    first.etag = "\"v1\"";
    first.cutsAt = {150000};
    first.then = changed;
    auto noRanges = HttpServer::Response::Generated(kLength);
    noRanges.etag = "\"v1\"";
    noRanges.acceptRanges = false;
    noRanges.cutsAt = {150000};
    struct Case {
        const char* name;
        HttpServer::Response response;
        std::uint64_t seed;
    } cases[] = {{"changed", first, 7}, {"no ranges", noRanges, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->Set("/setup.exe", c.response);
        posted_.clear();
        const std::size_t before = server_->RequestCount();
        const std::string file = (dir_ / "setup.exe").string();
        Result r = Download(server_->Url("/setup.exe"), file);
        ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
        EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength, c.seed));
        EXPECT_EQ(ProgressTotal(), kLength);
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size() - before, 2u);
        EXPECT_EQ(requests[before + 1].Header("Range"), "bytes=150000-");
    }
}

// With the length known, a longer body fails at its first extra byte, and a filesystem without
// room for the body fails before the first byte; neither leaves a partial file.
TEST_F(InternetClientTest, TheExpectedLengthBoundsTheBodyAndReservesItsSpace) {
    server_->Set("/long.exe", HttpServer::Response::Generated(3000000));
    const std::string url = server_->Url("/long.exe");
    const std::string file = (dir_ / "setup.exe").string();
    DownloadOptions options;
    options.expectedLength = 100;
    Result r = Download(url, file, true, options);
    EXPECT_EQ(r.outcome, Outcome::DownloadError);
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(NewLogLines(),
              (std::vector<std::string>{"*E> The server sent more than the 100 bytes expected.",
                                        "*E> Failed to download the file: " + url}));
    EXPECT_EQ(posted_.back().message, error_);

    // A 1 MiB filesystem of its own, in a child with a mount namespace of its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string small = (dir_ / "small").string();
        stdfs::create_directory(small);
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tgm-test", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        const std::string target = small + "/setup.exe";
        DownloadOptions big;
        big.expectedLength = 3000000;
        const std::size_t before = server_->RequestCount();
        int code = 0;
        try {
            client_.Download(url, target, window_, progress_, big);
            code = 1;
        } catch (const CDownloadError&) {
        }
        window::PumpPending();
        if (code == 0 && stdfs::exists(target)) code = 2;
        if (code == 0 && (posted_.empty() || posted_.back().message != error_)) code = 3;
        for (const auto& p : posted_)
            if (p.message == progress_) code = 4;
        if (code == 0 && server_->RequestCount() != before) code = 5;  // refused before a request
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    bool named = false;
    for (const auto& line : LogLines())
        named |= line.rfind("*E> Not enough disk space in " + (dir_ / "small").string() +
                                ": 3000000 bytes needed, ",
                            0) == 0;
    EXPECT_TRUE(named);
}

// Cancel stops a download within a second while bytes come, and at once during a pause between
// retries and during a pause of the rate cap; no request goes to the server after it.
TEST_F(InternetClientTest, CancelStopsADownloadWithinASecondAndAsksNoMore) {
    CapTimeouts(5000);
    auto slow = HttpServer::Response::Generated(10000000);
    slow.chunkSize = 1000;
    slow.chunkDelay = std::chrono::milliseconds(10);
    server_->Set("/slow.exe", slow);
    server_->Set("/cut.exe", HttpServer::Response::CutAfter(100000, 4000));
    server_->Set("/fast.exe", HttpServer::Response::Generated(10000000));
    struct Case {
        const char* path;
        DWORD maxRate;
        bool inAPause;  // cancelled as the first pause begins, else half a second in
    } cases[] = {{"/slow.exe", 0, false}, {"/cut.exe", 0, true}, {"/fast.exe", 1000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        posted_.clear();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        DownloadOptions options;
        options.cancel = cancel;
        options.maxRate = c.maxRate;
        std::size_t requestsAtCancel = 0;
        std::chrono::steady_clock::time_point cancelled;
        auto cancelNow = [&] {
            requestsAtCancel = server_->RequestCount();
            cancelled = std::chrono::steady_clock::now();
            cancel->store(true);
        };
        if (c.inAPause)
            env_->OnSleep([&] {
                if (!cancel->load()) cancelNow();
            });
        std::thread canceller([&] {
            if (c.inAPause) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            cancelNow();
        });
        Result r = Download(server_->Url(c.path), (dir_ / "setup.exe").string(), true, options);
        const auto ended = std::chrono::steady_clock::now();
        canceller.join();
        env_->OnSleep(nullptr);
        EXPECT_EQ(r.outcome, Outcome::DownloadError);
        ASSERT_TRUE(cancel->load());
        EXPECT_LT(ended - cancelled, std::chrono::seconds(1));
        EXPECT_EQ(Count(error_), 0u);  // the one who cancelled reports it
        // A request sent as the cancel came would reach the server a moment later.
        if (!c.inAPause) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(server_->RequestCount(), requestsAtCancel);
    }
}

// Under a cap of 1000 bytes a second the cap's pauses (a second each, for chunks of 1 KiB) are
// far longer than the 300 ms receive time-out, and still no stall: one request, no retry, the
// whole file, and it took the time the cap allows on the Env's clock (its pauses are its sleeps).
TEST_F(InternetClientTest, ALowRateCapCompletesWithoutAStall) {
    CapTimeouts(300);
    constexpr std::size_t kLength = 4000;
    server_->Set("/setup.exe", HttpServer::Response::Generated(kLength));
    DownloadOptions capped;
    capped.maxRate = 1000;
    const std::string file = (dir_ / "setup.exe").string();
    const auto start = env_->Now();
    Result r = Download(server_->Url("/setup.exe"), file, true, capped);
    const auto took = env_->Now() - start;
    ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
    EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength));
    EXPECT_EQ(server_->RequestCount(), 1u);
    EXPECT_TRUE(NewLogLines().empty());
    // All but the first chunk and the bucket's eighth of a second wait for the cap.
    EXPECT_GT(took, std::chrono::milliseconds(2700));
}

// With a digest to check the file the catalog's length decides nothing: a longer or shorter body
// is kept, with a warning naming the stale length. Without one, the length bounds the body: a
// longer one fails at its first extra byte and a shorter one at its end.
TEST_F(InternetClientTest, TheExpectedLengthBoundsTheBodyOnlyWithoutADigest) {
    server_->Set("/long.exe", HttpServer::Response::Generated(5000));
    server_->Set("/short.exe", HttpServer::Response::Generated(3000));
    struct Case {
        const char* path;
        bool digest;
        std::size_t kept;  // bytes in the file after
        std::string line;  // the log line, "URL" for the address
        bool fails;
    } cases[] = {
        {"/long.exe", true, 5000,
         "*W> The catalog's Length for URL is 4000 bytes; the server sent 5000.", false},
        {"/short.exe", true, 3000,
         "*W> The catalog's Length for URL is 4000 bytes; the server sent 3000.", false},
        {"/long.exe", false, 0, "*E> The server sent more than the 4000 bytes expected.", true},
        {"/short.exe", false, 3000, "*E> The server sent 3000 bytes of the 4000 expected.", true},
    };
    for (auto& c : cases) {
        const std::string url = server_->Url(c.path);
        SCOPED_TRACE(url + (c.digest ? " with a digest" : " without a digest"));
        posted_.clear();
        logStart_ = LogLines().size();
        const std::string file = (dir_ / "setup.exe").string();
        DownloadOptions options;
        options.expectedLength = 4000;
        options.digestChecks = c.digest;
        Result r = Download(url, file, true, options);
        std::vector<std::string> lines{c.line};
        if (const std::size_t at = lines[0].find("URL"); at != std::string::npos)
            lines[0].replace(at, 3, url);
        if (c.fails) {
            EXPECT_EQ(r.outcome, Outcome::DownloadError);
            lines.push_back("*E> Failed to download the file: " + url);
            EXPECT_EQ(Count(error_), 1u);
        } else {
            EXPECT_EQ(r.outcome, Outcome::Returned) << r.message;
            EXPECT_EQ(Count(error_), 0u);
        }
        EXPECT_EQ(NewLogLines(), lines);
        if (c.kept > 0)
            EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(c.kept));
        else
            EXPECT_FALSE(stdfs::exists(file));
        stdfs::remove(file);
    }
}

// The space reserved for a length of 64 MiB is given back when the download ends, whichever way:
// the file then holds no more disk than its bytes.
TEST_F(InternetClientTest, TheSpaceReservedIsGivenBackWhenTheDownloadEnds) {
    CapTimeouts(100);
    constexpr std::uint64_t kReserved = 64ull * 1024 * 1024;
    auto slow = HttpServer::Response::Generated(10000000);
    slow.chunkSize = 1000;
    slow.chunkDelay = std::chrono::milliseconds(5);
    server_->Set("/slow.exe", slow);
    server_->Set("/stalls.exe", HttpServer::Response::StallAfter(10000000, 40000));
    server_->Set("/short.exe", HttpServer::Response::Generated(100000));
    struct Case {
        const char* name;
        const char* path;
        bool cancel;
        Outcome outcome;
    } cases[] = {{"cancelled", "/slow.exe", true, Outcome::DownloadError},
                 {"stalled past its retries", "/stalls.exe", false, Outcome::DownloadError},
                 {"shorter than the stale length", "/short.exe", false, Outcome::Returned}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir_ / "partial").string();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        DownloadOptions options;
        options.expectedLength = kReserved;
        options.digestChecks = true;
        options.continueFile = true;
        options.firstBackOffMs = 0;
        options.cancel = cancel;
        std::thread canceller([&] {
            if (!c.cancel) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel->store(true);
        });
        Result r = Download(server_->Url(c.path), file, true, options);
        canceller.join();
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512,
                  static_cast<std::uint64_t>(st.st_size) + 64 * 1024)
            << st.st_size << " bytes hold " << st.st_blocks << " blocks";
        stdfs::remove(file);
        stdfs::remove(file + ".validator");
    }
}

// A continued file that is already whole: the server answers the Range request with 416 and a
// length equal to the bytes held, and the download is complete (the digest check decides). A
// 416 naming another length (we hold more than the server's file) starts again from zero.
TEST_F(InternetClientTest, AWholeContinuedFileAnswered416IsComplete) {
    constexpr std::size_t kLength = 5000;
    auto response = HttpServer::Response::Generated(kLength);
    response.etag = "\"v1\"";
    server_->Set("/setup.exe", response);
    const std::string url = server_->Url("/setup.exe");
    const std::string again = "*W> The server's file at " + url +
                              " is not a continuation of the 5010 bytes kept; downloading it "
                              "again from the start.";
    struct Case {
        std::size_t held;
        std::size_t requests;
        bool startedAgain;
    } cases[] = {{kLength, 1, false}, {kLength + 10, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        posted_.clear();
        logStart_ = LogLines().size();
        const std::string file = (dir_ / "partial").string();
        ASSERT_TRUE(test::WriteFile(file, HttpServer::GeneratedBody(c.held)));
        ASSERT_TRUE(test::WriteFile(file + ".validator", "\"v1\""));
        const std::size_t before = server_->RequestCount();
        DownloadOptions options;
        options.expectedLength = kLength;
        options.digestChecks = true;
        options.continueFile = true;
        Result r = Download(url, file, true, options);
        ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
        EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength));
        EXPECT_EQ(ProgressTotal(), kLength);
        EXPECT_FALSE(stdfs::exists(file + ".validator"));
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size() - before, c.requests);
        EXPECT_EQ(requests[before].Header("Range"), "bytes=" + std::to_string(c.held) + "-");
        if (c.startedAgain) {
            EXPECT_FALSE(requests[before + 1].HasHeader("Range"));
        }
        EXPECT_EQ(NewLogLines(),
                  c.startedAgain ? std::vector<std::string>{again} : std::vector<std::string>{});
    }
}

// A weak ETag can't vouch for a range: Last-Modified goes as If-Range, and with neither the
// continuation starts again from zero.
TEST_F(InternetClientTest, AWeakETagIsNeverSentAsIfRange) {
    constexpr std::uint64_t kLength = 200000;
    const std::string date = "Sat, 12 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        bool lastModified;
        std::string range, ifRange;  // of the request after the cut
    } cases[] = {{"with Last-Modified", true, "bytes=150000-", date}, {"without", false, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = HttpServer::Response::Generated(kLength);
        response.etag = "W/\"v1\"";
        if (c.lastModified) response.headers.emplace_back("Last-Modified", date);
        response.cutsAt = {150000};
        server_->Set("/setup.exe", response);
        const std::size_t before = server_->RequestCount();
        const std::string file = (dir_ / "setup.exe").string();
        Result r = Download(server_->Url("/setup.exe"), file);
        ASSERT_EQ(r.outcome, Outcome::Returned) << r.message;
        EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(kLength));
        auto requests = server_->Requests();
        ASSERT_EQ(requests.size() - before, 2u);
        EXPECT_EQ(requests[before + 1].Header("Range"), c.range);
        EXPECT_EQ(requests[before + 1].Header("If-Range"), c.ifRange);
    }
}

// Links planted at the names of a continued file and of its validator are never followed: the
// file they point to keeps its bytes, and a validator read through a link is never sent.
TEST_F(InternetClientTest, LinksAtThePartialAndValidatorNamesAreNotFollowed) {
    auto response = HttpServer::Response::Generated(5000);
    response.etag = "\"v2\"";
    server_->Set("/setup.exe", response);
    const std::string target = (dir_ / "victim").string();
    const std::string file = (dir_ / "partial").string();
    struct Case {
        const char* name;
        bool linkFile, linkValidator;
        std::size_t held;  // bytes of the body in the file before, when not a link
        Outcome outcome;
    } cases[] = {{"the file", true, false, 0, Outcome::DownloadError},
                 {"the validator, written", false, true, 0, Outcome::Returned},
                 {"the validator, read", false, true, 1000, Outcome::Returned}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::WriteFile(target, "\"v1\""));
        stdfs::remove(file);
        stdfs::remove(file + ".validator");
        if (c.linkFile) {
            stdfs::create_symlink(target, file);
        } else if (c.held > 0) {
            ASSERT_TRUE(test::WriteFile(file, HttpServer::GeneratedBody(c.held)));
        }
        if (c.linkValidator) stdfs::create_symlink(target, file + ".validator");
        const std::size_t before = server_->RequestCount();
        DownloadOptions options;
        options.continueFile = true;
        options.digestChecks = true;
        // The download is cut once, so that a validator would be written and read back.
        auto cut = response;
        cut.cutsAt = {2000};
        server_->Set("/setup.exe", cut);
        Result r = Download(server_->Url("/setup.exe"), file, true, options);
        EXPECT_EQ(r.outcome, c.outcome) << r.message;
        EXPECT_EQ(test::ReadFile(target), "\"v1\"");
        auto requests = server_->Requests();
        for (std::size_t i = before; i < requests.size(); ++i)
            EXPECT_NE(requests[i].Header("If-Range"), "\"v1\"");
        if (c.outcome == Outcome::Returned) {
            EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(file)));
            EXPECT_TRUE(test::ReadFile(file) == HttpServer::GeneratedBody(5000));
        }
        if (c.held > 0) {
            ASSERT_GT(requests.size(), before);
            EXPECT_FALSE(requests[before].HasHeader("Range"));  // nothing to tell a change by
        }
    }
}

TEST(CException, MessagesFromTheTablesOrTheNumber) {
    CException none;
    EXPECT_FALSE(none.HasMessage());
    EXPECT_STREQ(none.what(), "");
    CException text("Unable to create a file for writing");
    CException copy = text;
    EXPECT_EQ(copy.Message(), "Unable to create a file for writing");

    CException e;
    e.FormatError(2, CException::ErrorTable::System);
    EXPECT_EQ(e.Message(), SystemErrorText(2));
    EXPECT_FALSE(e.Message().empty());
    e.FormatError(ERROR_INTERNET_NAME_NOT_RESOLVED, CException::ErrorTable::Internet);
    EXPECT_EQ(e.Message(), "The server name or address could not be resolved");
    // A code that a table does not know, or no table knows, gives its number.
    e.FormatError(ERROR_INTERNET_NAME_NOT_RESOLVED, CException::ErrorTable::System);
    EXPECT_EQ(e.Message(), "Error number 12007.");
    e.FormatError(0xFFFFFFF0u, CException::ErrorTable::System);
    EXPECT_EQ(e.Message(), "Error number -16.");
    e.FormatError(12170, CException::ErrorTable::Internet);
    EXPECT_EQ(e.Message(), "Error number 12170.");

    // The internet exception picks the table by the code's range.
    EXPECT_EQ(CWinInetException("http://a/", 2).Message(), SystemErrorText(2));
    EXPECT_EQ(CWinInetException("http://a/", ERROR_INTERNET_TIMEOUT).Message(),
              SystemErrorText(ERROR_INTERNET_TIMEOUT));
    EXPECT_EQ(CWinInetException("http://a/", 99999).Message(), "Error number 99999.");
    // An extended error without a server text keeps the code's own text.
    EXPECT_EQ(CWinInetException("http://a/", ERROR_INTERNET_EXTENDED_ERROR).Message(),
              SystemErrorText(ERROR_INTERNET_EXTENDED_ERROR));
}

}  // namespace
}  // namespace tgm
