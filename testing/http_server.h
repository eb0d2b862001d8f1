#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests, running inside the test process.
//
// The server listens on an ephemeral port from construction and serves each connection on a
// thread of its own; every answer is sent with "Connection: close". A test sets what each path
// answers (HttpServer::Set) and reads back the requests the server got (Requests). A path with
// no answer set gets a 404 with a short page.
//
// Faults a test can ask for, per path:
//   - stallBeforeHeaders: accept the request and send nothing;
//   - stallAfterBytes:    send the headers and that many body bytes, then nothing;
//   - cutAfterBytes:      send the headers (with the full Content-Length) and that many body
//                         bytes, then close the connection;
//   - closeBeforeHeaders: close the connection without answering;
//   - chunkDelay:         wait this long before each chunk of the body;
//   - cutsAt:             offsets of the file (not of one answer) where an answer is cut, each
//                         used once: a resumed request runs on to the next one;
//   - then:               what the path answers from the next request on (the file changed).
//
// Ranges: a request "Range: bytes=N-" gets 206 with the rest of the body from N, unless the
// path refuses ranges (acceptRanges false: 200 and the whole body) or its If-Range differs from
// both the path's ETag and its Last-Modified header (200 and the whole body); N past the end
// gets 416 with "Content-Range: bytes */LENGTH". `etag`, when set, is sent as the ETag header.
// A stall lasts until the client goes away or the server is destroyed.
//
// Bodies are either a string or `generatedLength` bytes of GeneratedByte(i), produced chunk by
// chunk so that gigabyte bodies never sit in memory. GeneratedBody(n) gives the same bytes for
// comparison.
//
//   tgm::test::HttpServer server;
//   server.Set("/setup.exe", HttpServer::Response::Generated(100000));
//   server.Set("/moved", HttpServer::Response::Redirect("file:///etc/passwd"));
//   Download(server.Url("/setup.exe"), ...);
//   EXPECT_EQ(server.Requests().at(0).Header("pragma"), "no-cache");
//
// The destructor stops the server: stalls end, every thread is joined and every descriptor
// closed. Set, Requests and Url may be called from any thread. Throws std::runtime_error when
// the server cannot start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tgm::test {

class HttpServer {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Response {
        int status = 200;
        std::string reason;  // empty: the usual phrase of the status
        Headers headers;     // sent as given, after Content-Length
        std::string body;
        std::optional<std::uint64_t> generatedLength;  // when set, replaces body
        bool sendContentLength = true;                 // false: the body ends when we close
        bool closeBeforeHeaders = false;
        bool stallBeforeHeaders = false;
        std::optional<std::uint64_t> stallAfterBytes;
        std::optional<std::uint64_t> cutAfterBytes;
        std::chrono::milliseconds chunkDelay{0};
        std::size_t chunkSize = 64 * 1024;
        std::string etag;
        bool acceptRanges = true;
        std::uint64_t generatedSeed = 0;  // byte i of a generated body is GeneratedByte(i + seed)
        std::vector<std::uint64_t> cutsAt;
        std::shared_ptr<const Response> then;

        static Response Text(std::string body, int status = 200);
        static Response Generated(std::uint64_t length);
        static Response Redirect(std::string location, int status = 302);
        // Generated bodies of `length` bytes with a fault after `after` of them.
        static Response StallAfter(std::uint64_t length, std::uint64_t after);
        static Response CutAfter(std::uint64_t length, std::uint64_t after);
        // Accepts the request and never answers.
        static Response StallBeforeHeaders();
    };

    struct Request {
        std::string method;
        std::string target;  // as sent, query included
        std::string path;    // target without its query
        Headers headers;
        // The value of the first header of that name (case-insensitive), or empty text.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string Url(const std::string& path) const;

    // Sets the answer for a path (matched against the target without its query).
    void Set(const std::string& path, Response response);
    std::vector<Request> Requests() const;
    std::size_t RequestCount() const;

    // Byte i of a generated body.
    static unsigned char GeneratedByte(std::uint64_t i) {
        return static_cast<unsigned char>(i % 251);
    }
    static std::string GeneratedBody(std::size_t length, std::uint64_t seed = 0);

  private:
    struct Session;
    void AcceptLoop();
    void Serve(int fd);
    bool WaitStop(std::chrono::milliseconds timeout);
    bool WaitFor(int fd, short events);
    void Stall(int fd);
    bool SendAll(int fd, const char* data, std::size_t length);
    void ReapFinished();

    int listenFd_ = -1;
    int stopFd_ = -1;  // an eventfd, readable once the server stops
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<Request> requests_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::unique_ptr<Session> acceptor_;
};

}  // namespace tgm::test
