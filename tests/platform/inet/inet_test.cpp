// Conformance of the internet functions against a real server on 127.0.0.1.

#include "platform/inet/inet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/last_error.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "tests/support/fake_env.h"

namespace tgm {
namespace {

using test::HttpServer;

constexpr DWORD kFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE;

// Reads the process's descriptors from /proc/self/fd. The set includes the descriptor the listing
// itself holds open while it iterates.
std::set<int> OpenFds() {
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(e.path().filename().string()));
    return fds;
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    // Binding port 0 lets the kernel choose a free loopback port. getsockname reads it back, and
    // closing the socket leaves the port with no listener.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    // Converted from network to host byte order.
    return ntohs(addr.sin_port);
}

using std::chrono::milliseconds;

class InetTest : public ::testing::Test {
  protected:
    // Descriptors are recorded before the server and session exist, so TearDown catches any
    // descriptor a test leaves open.
    void SetUp() override {
        fdsBefore_ = OpenFds();
        server_.emplace();
        session_ = InternetOpenA("TambleGameManager 1.2.0.0013", INTERNET_OPEN_TYPE_PRECONFIG,
                                 nullptr, nullptr, 0);
        ASSERT_NE(session_, nullptr);
    }
    // Closes the session, then stops the server, and only then compares descriptor sets, so both
    // must release everything they opened.
    void TearDown() override {
        EXPECT_TRUE(InternetCloseHandle(session_));
        server_.reset();
        EXPECT_EQ(OpenFds(), fdsBefore_);
    }
    HINTERNET Open(const std::string& url) {
        return InternetOpenUrlA(session_, url.c_str(), nullptr, 0, kFlags, 0);
    }
    // Reads the whole body through the query/read pair; false on a failed call.
    bool ReadAll(HINTERNET h, std::string& body, std::size_t* chunks = nullptr,
                 std::size_t* largest = nullptr) {
        // Each round asks how much is available, then reads exactly that. A read returning zero
        // bytes is the end of the body; any failed call ends the loop with false.
        for (;;) {
            DWORD available = 0;
            if (!InternetQueryDataAvailable(h, &available, 0, 0)) return false;
            // A buffer of exactly the available size. If nothing is available the read still runs,
            // with a zero length, and must then report the end.
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!InternetReadFile(h, chunk.data(), available, &got)) return false;
            if (got == 0) return true;
            body.append(chunk.data(), got);
            if (chunks) ++*chunks;
            // largest keeps the biggest single read, which the first test bounds.
            if (largest) *largest = std::max<std::size_t>(*largest, got);
        }
    }

    // The fake Env starts with a 10000 ms cap on every time-out; CapTimeouts lowers or raises that
    // cap for a single case.
    void CapTimeouts(int ms) { env_->SetTimeoutCap(milliseconds(ms)); }

    // Time-outs short only where a case waits for one.
    test::ScopedFakeEnv env_{milliseconds(10000)};
    // Optional, so SetUp can start a fresh server and TearDown can stop it before the descriptor
    // check.
    std::optional<HttpServer> server_;
    std::set<int> fdsBefore_;
    HINTERNET session_ = nullptr;
};

TEST_F(InetTest, FetchesBodyInLargeBoundedChunksWithAgentAndNoCacheHeaders) {
    // 5 MB in chunks: all bytes arrive in order, chunks are large, none is unbounded.
    const std::size_t size = 5 * 1000 * 1000 + 7;
    server_->Set("/big.bin", HttpServer::Response::Generated(size));
    HINTERNET h = Open(server_->Url("/big.bin"));
    ASSERT_NE(h, nullptr) << GetLastError();
    std::string body;
    std::size_t chunks = 0, largest = 0;
    ASSERT_TRUE(ReadAll(h, body, &chunks, &largest)) << GetLastError();
    EXPECT_TRUE(body == HttpServer::GeneratedBody(size));
    EXPECT_LE(largest, 2u * 1024 * 1024);
    // The average chunk must be at least 16 KiB: 5000007 / 16384 is 305.18, so at most 305 reads
    // may carry the body.
    EXPECT_GE(size / chunks, 16u * 1024) << chunks << " chunks";
    // After the end, reads keep answering "end of body".
    DWORD got = 1;
    char c;
    EXPECT_TRUE(InternetReadFile(h, &c, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(InternetCloseHandle(h));

    auto requests = server_->Requests();
    // Reading in chunks sends no further request, so the server saw exactly one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].Header("User-Agent"), "TambleGameManager 1.2.0.0013");
    EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
}

TEST_F(InetTest, BodiesArriveWholeOrFailAfterTheBytesThatCame) {
    // Error pages, empty bodies and bodies after an http redirect are bodies like any other.
    server_->Set("/missing", HttpServer::Response::Text("<h1>gone</h1>", 404));
    server_->Set("/empty", HttpServer::Response::Text(""));
    // A 301 whose own page must be skipped: the body read must be the target's.
    auto moved = HttpServer::Response::Redirect(server_->Url("/target"), 301);
    moved.body = "the redirection's own page";
    server_->Set("/moved", moved);
    // A 300 without a Location header is not followed, and its own body is delivered.
    server_->Set("/choices", HttpServer::Response::Text("no location", 300));
    server_->Set("/target", HttpServer::Response::Text("arrived"));
    auto noLength = HttpServer::Response::Text("until close");
    // Without Content-Length the body ends when the server closes the connection.
    noLength.sendContentLength = false;
    server_->Set("/nolength", noLength);
    // Both bodies stop after 3000 generated bytes. The cut one then fails with connection aborted
    // and the stalled one with a time-out, and in both cases those 3000 bytes have already reached
    // the caller.
    server_->Set("/cut", HttpServer::Response::CutAfter(100000, 3000));
    server_->Set("/stall", HttpServer::Response::StallAfter(100000, 3000));
    const std::string first3000 = HttpServer::GeneratedBody(3000);
    struct Case {
        const char* path;
        std::string body;
        DWORD error;  // 0: the whole body arrives
    } cases[] = {{"/missing", "<h1>gone</h1>", 0},
                 {"/empty", "", 0},
                 {"/moved", "arrived", 0},
                 {"/choices", "no location", 0},
                 {"/nolength", "until close", 0},
                 {"/cut", first3000, ERROR_INTERNET_CONNECTION_ABORTED},
                 {"/stall", first3000, ERROR_INTERNET_TIMEOUT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Only stall cases get a 100 ms cap, so they fail quickly; the rest keep 10 s, so a slow
        // machine is not taken for a stall.
        CapTimeouts(c.error == ERROR_INTERNET_TIMEOUT ? 100 : 10000);
        HINTERNET h = Open(server_->Url(c.path));
        ASSERT_NE(h, nullptr) << GetLastError();
        std::string body;
        // Cleared so a passing read leaves 0, which is what an error of 0 in the case expects.
        SetLastError(0);
        EXPECT_EQ(ReadAll(h, body), c.error == 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(body == c.body);
        EXPECT_TRUE(InternetCloseHandle(h));
    }
    // Plain fetches carry no cache headers.
    HINTERNET h = InternetOpenUrlA(session_, server_->Url("/empty").c_str(), nullptr, 0, 0, 0);
    ASSERT_NE(h, nullptr);
    InternetCloseHandle(h);
    EXPECT_FALSE(server_->Requests().back().HasHeader("Pragma"));
}

TEST_F(InetTest, FailuresBeforeTheHeadersFailTheOpen) {
    server_->Set("/stall", HttpServer::Response::StallBeforeHeaders());
    auto hangUp = HttpServer::Response::Generated(10);
    hangUp.closeBeforeHeaders = true;
    server_->Set("/hangup", hangUp);
    // Redirects to a file URL, to ftp, and to the same path are each refused at open with
    // ERROR_HTTP_REDIRECT_FAILED.
    server_->Set("/tofile", HttpServer::Response::Redirect("file:///etc/passwd"));
    server_->Set("/toftp", HttpServer::Response::Redirect("ftp://127.0.0.1/x", 301));
    server_->Set("/loop", HttpServer::Response::Redirect("/loop"));
    // Nothing listens on this port, so the connection is refused rather than timed out.
    const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
    struct Case {
        std::string url;
        DWORD error;
    } cases[] = {
        {"http://no-such-host.invalid/setup.exe", ERROR_INTERNET_NAME_NOT_RESOLVED},
        {refused, ERROR_INTERNET_CANNOT_CONNECT},
        {server_->Url("/stall"), ERROR_INTERNET_TIMEOUT},
        {server_->Url("/hangup"), ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {server_->Url("/tofile"), ERROR_HTTP_REDIRECT_FAILED},
        {server_->Url("/toftp"), ERROR_HTTP_REDIRECT_FAILED},
        {server_->Url("/loop"), ERROR_HTTP_REDIRECT_FAILED},
        {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"not a url", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CapTimeouts(c.error == ERROR_INTERNET_TIMEOUT ? 100 : 10000);
        SetLastError(0);
        EXPECT_EQ(Open(c.url), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // Every error code here has a non-empty text, and the name-resolution one has the exact
        // text checked below.
        EXPECT_FALSE(SystemErrorText(c.error).empty());
    }
    EXPECT_EQ(SystemErrorText(ERROR_INTERNET_NAME_NOT_RESOLVED),
              "The server name or address could not be resolved");
}

TEST_F(InetTest, TimeoutsSetOnTheHandleApplyBelowTheCap) {
    // A one-minute cap leaves the handle's own 100 ms receive time-out in force.
    CapTimeouts(60000);
    // Ten bytes arrive, then nothing, so the open succeeds and a later read must time out.
    server_->Set("/stall", HttpServer::Response::StallAfter(100000, 10));
    HINTERNET h = Open(server_->Url("/stall"));
    ASSERT_NE(h, nullptr);
    DWORD ms = 100;
    // Set on the request handle after the open, so it governs the reads that follow.
    EXPECT_TRUE(InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
    std::string body;
    EXPECT_FALSE(ReadAll(h, body));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
    InternetCloseHandle(h);
}

// A capped body never runs ahead of the cap over any window (beyond what the bucket and one chunk
// hold, an eighth of a second's worth each, or 1 KiB), and the cap's own pauses, here longer than
// the receive time-out, are no stall. The fast server could send it all at once. The pauses are
// the Env's sleeps: the windows are measured on its clock.
TEST_F(InetTest, ARateCapHoldsOverEveryWindowAndItsPausesAreNoStall) {
    CapTimeouts(300);
    struct Case {
        DWORD rate;
        std::size_t length;
    } cases[] = {{40000, 100000}, {1000, 4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        server_->Set("/capped.bin", HttpServer::Response::Generated(c.length));
        // The count before the fetch shows the capped transfer used exactly one request, with no
        // retry after a pause.
        const std::size_t before = server_->RequestCount();
        EXPECT_TRUE(
            InternetSetOptionA(session_, INTERNET_OPTION_MAX_RECEIVE_RATE, &c.rate, sizeof c.rate));
        // Times come from the Env's clock, which the cap's sleeps advance.
        const auto start = env_->Now();
        HINTERNET h = Open(server_->Url("/capped.bin"));
        ASSERT_NE(h, nullptr) << GetLastError();
        // The first sample, 0 bytes at 0 s, lets windows start at the beginning of the transfer.
        std::vector<std::pair<double, std::size_t>> samples{{0.0, 0}};  // seconds, bytes so far
        std::string body;
        for (;;) {
            char chunk[64 * 1024];
            DWORD got = 0;
            ASSERT_TRUE(InternetReadFile(h, chunk, sizeof chunk, &got)) << GetLastError();
            if (got == 0) break;
            body.append(chunk, got);
            samples.emplace_back(std::chrono::duration<double>(env_->Now() - start).count(),
                                 body.size());
        }
        InternetCloseHandle(h);
        EXPECT_TRUE(body == HttpServer::GeneratedBody(c.length));
        EXPECT_EQ(server_->RequestCount() - before, 1u);
        // Allowed excess: the bucket, max(1024, rate / 8), plus one chunk of rate / 8. At 40000
        // B/s that is 5000 + 5000 = 10000 bytes; at 1000 B/s it is 1024 + 125 = 1149 bytes.
        const double slack = std::max(1024.0, c.rate / 8.0) + c.rate / 8.0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            for (std::size_t j = i + 1; j < samples.size(); ++j) {
                // Bytes read by samples[j] came after those read by samples[i] was taken.
                const double seconds = samples[j].first - (i == 0 ? 0.0 : samples[i - 1].first);
                // For example, at 1000 B/s, bytes read by 1.0 s since the start may total at most
                // 1000 + 1149 = 2149.
                EXPECT_LE(samples[j].second - samples[i].second, c.rate * seconds + slack)
                    << "from " << samples[i].first << " s to " << samples[j].first << " s";
            }
    }
    const DWORD none = 0;
    // The session's rate is set back to 0 before TearDown closes the session.
    InternetSetOptionA(session_, INTERNET_OPTION_MAX_RECEIVE_RATE, &none, sizeof none);
}

TEST_F(InetTest, DescriptorsOfAnOpenTransferAreCloseOnExec) {
    server_->Set("/stall", HttpServer::Response::StallAfter(100000, 10));
    HINTERNET h = Open(server_->Url("/stall"));
    ASSERT_NE(h, nullptr);
    // Counts the descriptors the open transfer added. At least one must be checked, so the test
    // cannot pass with nothing to check.
    int checked = 0;
    for (int fd : OpenFds()) {
        // Descriptors that were already open before SetUp are skipped.
        if (fdsBefore_.count(fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor
        EXPECT_TRUE(flags & FD_CLOEXEC)
            << "descriptor " << fd << " "
            << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        ++checked;
    }
    EXPECT_GE(checked, 1);
    InternetCloseHandle(h);
}

TEST_F(InetTest, AServerWithAnUntrustedCertificateIsRefused) {
    // A self-signed certificate, served by openssl's test server.
    test::TempDir dir;
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    // ClosedPort supplies a free port for s_server to listen on.
    const std::string port = std::to_string(ClosedPort());
    const char* argv[] = {"openssl", "s_server",   "-quiet", "-www",      "-accept", port.c_str(),
                          "-cert",   cert.c_str(), "-key",   key.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawnp finds openssl on PATH, and the child gets the test's environment.
    ASSERT_EQ(posix_spawnp(&pid, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    // Wait (boundedly) until it listens.
    bool listening = false;
    // Up to 500 attempts 20 ms apart, about 10 s, before giving up on the server.
    for (int attempt = 0; attempt < 500 && !listening; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        listening = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (listening) {
        // The certificate chains to no trusted root, so the open fails with
        // ERROR_INTERNET_SEC_CERT_ERRORS.
        EXPECT_EQ(Open("https://127.0.0.1:" + port + "/"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_ERRORS);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Asserted only after the server is killed and reaped, so a failed start does not leave
    // s_server running.
    ASSERT_TRUE(listening) << "openssl s_server did not start";
}

TEST_F(InetTest, BadHandlesAndOptionsAreRefused) {
    DWORD value = 1000;
    EXPECT_FALSE(InternetCloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A length of 2 is smaller than a DWORD, so the option is refused for its length before its
    // value is read.
    EXPECT_FALSE(InternetSetOptionA(session_, INTERNET_OPTION_CONNECT_TIMEOUT, &value, 2));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
    // 99 is not an option the call accepts.
    EXPECT_FALSE(InternetSetOptionA(session_, 99, &value, sizeof value));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
    EXPECT_EQ(InternetOpenUrlA(nullptr, server_->Url("/").c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD available;
    // Querying data on the session handle instead of a request fails. None of these calls reaches
    // the server, as the count confirms.
    EXPECT_FALSE(InternetQueryDataAvailable(session_, &available, 0, 0));
    EXPECT_EQ(server_->RequestCount(), 0u);

    // No extended error came, so there is no response text to ask room for.
    DWORD error = 1, length = 0;
    // With no response text, a null buffer and zero length succeed and report a length of 0.
    EXPECT_TRUE(InternetGetLastResponseInfoA(&error, nullptr, &length));
    EXPECT_EQ(length, 0u);
}

TEST(FetchDocumentTest, ReturnsTheBodyOrTheFailureWithItsText) {
    test::ScopedFakeEnv env(milliseconds(10000));
    HttpServer server;
    server.Set("/products.xml", HttpServer::Response::Text("<products/>"));
    server.Set("/error.xml", HttpServer::Response::Text("<error/>", 500));
    server.Set("/tofile", HttpServer::Response::Redirect("file:///etc/passwd"));

    auto ok = inet::FetchDocument(server.Url("/products.xml"), "agent/1");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.body, "<products/>");
    EXPECT_EQ(server.Requests().at(0).Header("user-agent"), "agent/1");
    EXPECT_EQ(server.Requests().at(0).Header("pragma"), "no-cache");

    auto page = inet::FetchDocument(server.Url("/error.xml"), "agent/1");
    // A 500 page still counts as ok: ok means the body arrived, and the status is reported
    // separately.
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.body, "<error/>");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(page.status, 500);

    struct Case {
        std::string url;
        DWORD error;
    } cases[] = {{"http://catalog.invalid/list.xml", ERROR_INTERNET_NAME_NOT_RESOLVED},
                 {server.Url("/tofile"), ERROR_HTTP_REDIRECT_FAILED},
                 {"file:///etc/passwd", ERROR_INTERNET_UNRECOGNIZED_SCHEME}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = inet::FetchDocument(c.url, "agent/1");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.reason, SystemErrorText(c.error));
        // Failures carry the code, its SystemErrorText as the reason, and no body.
        EXPECT_TRUE(r.body.empty());
    }
}

// The limit is lowered for the test: a body exactly at it is whole, one byte more fails the fetch
// with our code and text and keeps nothing of the body.
TEST(FetchDocumentTest, ABodyPastTheDocumentLimitFails) {
    test::ScopedFakeEnv env(milliseconds(10000));
    constexpr std::size_t limit = 300000;  // several reads of the fetch, not a multiple of one
    // SetDocumentLimit returns the previous limit, which is restored at the end.
    const std::size_t saved = inet::SetDocumentLimit(limit);
    HttpServer server;
    server.Set("/at-limit.xml", HttpServer::Response::Generated(limit));
    server.Set("/past-limit.xml", HttpServer::Response::Generated(limit + 1));

    auto whole = inet::FetchDocument(server.Url("/at-limit.xml"), "agent/1");
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(whole.body, HttpServer::GeneratedBody(limit));

    auto past = inet::FetchDocument(server.Url("/past-limit.xml"), "agent/1");
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.error, ERROR_INTERNET_DOCUMENT_TOO_LARGE);
    // The text names the limit in force, 300000.
    EXPECT_EQ(past.reason, "The document is larger than 300000 bytes");
    EXPECT_EQ(SystemErrorText(ERROR_INTERNET_DOCUMENT_TOO_LARGE), past.reason);
    EXPECT_TRUE(past.body.empty());

    // Restoring returns the test's limit, and the saved value must be the default kDocumentLimit.
    EXPECT_EQ(inet::SetDocumentLimit(saved), limit);
    EXPECT_EQ(saved, inet::kDocumentLimit);
}

}  // namespace
}  // namespace tgm
