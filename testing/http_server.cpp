/*
 * A scripted HTTP/1.1 server on the loopback interface for download tests. The constructor binds
 * an ephemeral port and starts an acceptor thread; each connection gets its own session thread. A
 * session reads one request head and any body, records the request, takes the Response set for its
 * path and answers with Connection: close. Responses can carry literal or generated bodies or
 * redirects, honour open-ended "bytes=N-" ranges, wait between chunks, stall or be cut short, and
 * a route can switch to a follow-up after one use. routes_ and requests_ are shared under mutex_.
 * One eventfd, written once by the destructor, wakes every poll so that all threads end.
 */
#include "testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace tgm::test {

// finished is set only after the connection is closed, so the acceptor can join the thread without
// waiting.
struct HttpServer::Session {
    std::thread thread;
    std::atomic<bool> finished{false};
};

namespace {

// Statuses not listed get "Status", unless the response gives its own reason.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 206:
            return "Partial Content";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Strips leading spaces and tabs and trailing spaces, tabs and carriage returns; " a \r" gives
// "a", and an all-blank text gives an empty one.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

HttpServer::Response HttpServer::Response::Text(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HttpServer::Response HttpServer::Response::Generated(std::uint64_t length) {
    Response r;
    r.generatedLength = length;
    return r;
}

HttpServer::Response HttpServer::Response::Redirect(std::string location, int status) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Sends `after` bytes of a generated body of `length` bytes, then holds the connection open in
// silence until the client leaves or the server stops.
HttpServer::Response HttpServer::Response::StallAfter(std::uint64_t length, std::uint64_t after) {
    Response r = Generated(length);
    r.stallAfterBytes = after;
    return r;
}

// Sends `after` bytes, then ends the connection, so the client gets fewer bytes than its
// Content-Length promised.
HttpServer::Response HttpServer::Response::CutAfter(std::uint64_t length, std::uint64_t after) {
    Response r = Generated(length);
    r.cutAfterBytes = after;
    return r;
}

HttpServer::Response HttpServer::Response::StallBeforeHeaders() {
    Response r;
    r.stallBeforeHeaders = true;
    return r;
}

std::string HttpServer::Request::Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
}

bool HttpServer::Request::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Byte i gets GeneratedByte(i + seed), so the part of a body that starts at offset `from` is
// GeneratedBody(n, seed + from).
std::string HttpServer::GeneratedBody(std::size_t length, std::uint64_t seed) {
    std::string s(length, '\0');
    for (std::size_t i = 0; i < length; ++i) s[i] = static_cast<char>(GeneratedByte(i + seed));
    return s;
}

HttpServer::HttpServer() {
    // Never read and nonblocking: once written, it stays readable and wakes every poll that
    // watches it.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (stopFd_ < 0 || listenFd_ < 0) {
        if (stopFd_ >= 0) close(stopFd_);
        if (listenFd_ >= 0) close(listenFd_);
        throw std::runtime_error("http test server: no socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(stopFd_);
        close(listenFd_);
        throw std::runtime_error("http test server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::make_unique<Session>();
    acceptor_->thread = std::thread([this] { AcceptLoop(); });
}

HttpServer::~HttpServer() {
    std::uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
    // The acceptor is joined first, so no session is added while the sessions are joined.
    acceptor_->thread.join();
    // The acceptor has ended, so the session list is ours alone now.
    for (auto& s : sessions_) s->thread.join();
    close(listenFd_);
    close(stopFd_);
}

std::string HttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpServer::Set(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<HttpServer::Request> HttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpServer::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Runs only on the acceptor thread. It joins threads that have already finished so the list does
// not grow with every connection.
void HttpServer::ReapFinished() {
    auto done = [](const std::unique_ptr<Session>& s) {
        if (!s->finished.load()) return false;
        s->thread.join();
        return true;
    };
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), done), sessions_.end());
}

void HttpServer::AcceptLoop() {
    for (;;) {
        // False once the server stops, which ends the acceptor.
        if (!WaitFor(listenFd_, POLLIN)) return;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ReapFinished();
        auto session = std::make_unique<Session>();
        Session* raw = session.get();
        session->thread = std::thread([this, fd, raw] {
            Serve(fd);
            close(fd);
            raw->finished.store(true);
        });
        sessions_.push_back(std::move(session));
    }
}

// True when the server stopped within the timeout.
bool HttpServer::WaitStop(std::chrono::milliseconds timeout) {
    pollfd p{stopFd_, POLLIN, 0};
    int r;
    do r = poll(&p, 1, static_cast<int>(timeout.count()));
    while (r < 0 && errno == EINTR);
    return r > 0;
}

// Waits until fd is ready for `events` (or has an error or hang-up to report, which the next
// call on it reveals); false once the server stops.
bool HttpServer::WaitFor(int fd, short events) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        return fds[1].revents == 0;
    }
}

// Reads and discards whatever the client sends, never answering, until the client closes, a read
// fails or the server stops.
void HttpServer::Stall(int fd) {
    char discard[4096];
    for (;;) {
        if (!WaitFor(fd, POLLIN)) return;
        ssize_t n = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;  // client gone
    }
}

// Nonblocking sends with MSG_NOSIGNAL: a client that has gone gives an error instead of SIGPIPE.
// On EAGAIN it waits for room, or returns false once the server stops.
bool HttpServer::SendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (!WaitFor(fd, POLLOUT)) return false;
    }
    return true;
}

void HttpServer::Serve(int fd) {
    // Read the request head.
    std::string head;
    char buf[4096];
    std::size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        // A head over 64 KiB is dropped without an answer.
        if (head.size() > 64 * 1024) return;
        if (!WaitFor(fd, POLLIN)) return;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return;
        }
        head.append(buf, static_cast<std::size_t>(n));
    }

    Request request;
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    std::size_t sp1 = requestLine.find(' ');
    // Example: "GET /a?x=1 HTTP/1.1" has sp1 3 and sp2 10, so target is "/a?x=1" and path is "/a".
    std::size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    request.method = requestLine.substr(0, sp1);
    request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    std::size_t pos = lineEnd + 2;
    // The last header line ends at end, so pos moves past it and the loop stops. Lines without a
    // colon are skipped.
    while (pos < end) {
        std::size_t next = head.find("\r\n", pos);
        std::string line = head.substr(pos, next - pos);
        pos = next + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }

    // Take in a request body too, so that closing never resets the connection under the answer.
    std::size_t bodyLength = std::strtoull(request.Header("Content-Length").c_str(), nullptr, 10);
    std::size_t bodyHave = head.size() - (end + 4);
    while (bodyHave < bodyLength && bodyHave < 1024 * 1024) {
        if (!WaitFor(fd, POLLIN)) return;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
        if (n > 0) bodyHave += static_cast<std::size_t>(n);
    }

    Response response;
    std::uint64_t total = 0, from = 0;
    std::optional<std::uint64_t> cutAt;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto it = routes_.find(request.path);
        if (it != routes_.end()) {
            // A copy, because the stored route may change. With a `then`, later requests get that
            // follow-up while this one still gets the current answer.
            response = it->second;
            if (response.then) it->second = *response.then;
        } else {
            response = Response::Text("<html><body>Not Found</body></html>", 404);
        }
        total = response.generatedLength ? *response.generatedLength : response.body.size();
        const std::string range = request.Header("Range");
        const std::string ifRange = request.Header("If-Range");
        std::string lastModified;
        for (const auto& [name, value] : response.headers)
            if (strcasecmp(name.c_str(), "Last-Modified") == 0) lastModified = value;
        // Without If-Range any range applies; with one, it must equal the ETag or the
        // Last-Modified value, or the whole body is sent with 200.
        const bool sameFile =
            !request.HasHeader("If-Range") ||
            (!ifRange.empty() && (ifRange == response.etag || ifRange == lastModified));
        // Only a 200 with acceptRanges and an open-ended range counts. "bytes=100-" on 1000 bytes
        // gives 206, "bytes 100-999/1000" and Content-Length 900; "bytes=0-99" does not end in
        // '-', so the whole body goes out. The rfind test keeps back() off an empty string.
        if (response.status == 200 && response.acceptRanges && range.rfind("bytes=", 0) == 0 &&
            range.back() == '-' && sameFile) {
            from = std::strtoull(range.c_str() + 6, nullptr, 10);
            if (from >= total) {
                // Start at or past the end: 416 with an empty body; total and from are zeroed, so
                // Content-Length is 0.
                response = Response::Text("", 416);
                response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                total = 0;
                from = 0;
            } else {
                response.status = 206;
                response.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) +
                                                                   "-" + std::to_string(total - 1) +
                                                                   "/" + std::to_string(total));
            }
        }
        if (it != routes_.end()) {
            // The first cut past where this answer starts is used up by it.
            auto& cuts = response.then ? response.cutsAt : it->second.cutsAt;
            auto cut = std::find_if(cuts.begin(), cuts.end(), [&](auto c) { return c > from; });
            if (cut != cuts.end() && *cut < total) {
                cutAt = *cut - from;
                cuts.erase(cut);
            }
        }
    }

    // Closes without sending a single byte.
    if (response.closeBeforeHeaders) return;
    if (response.stallBeforeHeaders) {
        Stall(fd);
        return;
    }

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      (response.reason.empty() ? ReasonPhrase(response.status) : response.reason) +
                      "\r\n";
    // Announces all remaining bytes; the limits below may send fewer, which the client sees as a
    // short body.
    if (response.sendContentLength)
        out += "Content-Length: " + std::to_string(total - from) + "\r\n";
    if (!response.etag.empty()) out += "ETag: " + response.etag + "\r\n";
    if (response.acceptRanges && response.status < 300) out += "Accept-Ranges: bytes\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!SendAll(fd, out.data(), out.size())) return;
    // A HEAD answer ends after the headers.
    if (request.method == "HEAD") return;

    // Every limit counts from where this answer starts, after any range offset.
    std::uint64_t limit = total - from;
    if (response.stallAfterBytes) limit = std::min(limit, *response.stallAfterBytes);
    if (response.cutAfterBytes) limit = std::min(limit, *response.cutAfterBytes);
    if (cutAt) limit = std::min(limit, *cutAt);

    // At least one byte per chunk, so the loop moves on even with a chunkSize of 0.
    const std::size_t chunk = std::max<std::size_t>(response.chunkSize, 1);
    std::string pattern;
    if (response.generatedLength)
        pattern = GeneratedBody(chunk + 251, response.generatedSeed + from);
    for (std::uint64_t sent = 0; sent < limit;) {
        // The delay comes before each chunk; a stop during the delay ends the session.
        if (response.chunkDelay.count() > 0 && WaitStop(response.chunkDelay)) return;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, limit - sent));
        const char* data = response.generatedLength ? pattern.data() + sent % 251
                                                    : response.body.data() + from + sent;
        if (!SendAll(fd, data, n)) return;
        sent += n;
    }
    // Stalls only when the stall point fell short of the body; otherwise the body ends normally.
    if (response.stallAfterBytes && *response.stallAfterBytes < total - from) {
        Stall(fd);
        return;
    }
    // Ends the sending side so the client sees the body's end; the session thread closes fd
    // afterwards.
    shutdown(fd, SHUT_WR);
}

}  // namespace tgm::test
