// tgm-demo-site: a small static file server for the demo games site.
//
//   tgm-demo-site --root DIR [--address 127.0.0.1] [--port 0] [--port-file FILE]
//
// Serves the files below DIR over HTTP/1.1 (GET and HEAD), each with a strong ETag and its
// Last-Modified time; a GET with one `Range` gets that part (206), unless its `If-Range` names
// another version of the file, so that an interrupted download continues. With port 0 the system
// picks a free port; the port actually bound is printed and, with --port-file, written to FILE
// (atomically, so a reader never sees half a number). SIGINT and SIGTERM end it cleanly.
//
// Shaped as a listener that accepts connections and one session per connection that reads a
// request, answers it and reads the next while the client keeps the connection alive.

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Writes one line to standard error naming the step that failed. The four codes it skips come from
// a client closing or resetting its connection, or from an operation being cancelled, for example
// accepting after Stop closes the acceptor.
void Fail(beast::error_code ec, const char* what) {
    // A client going away mid-answer is ordinary; say nothing about it.
    if (ec == net::error::operation_aborted || ec == http::error::end_of_stream ||
        ec == net::error::connection_reset || ec == net::error::broken_pipe)
        return;
    std::cerr << "tgm-demo-site: " << what << ": " << ec.message() << "\n";
}

// Takes the text from the last dot on. With no dot, rfind gives npos, min clamps it to size, and
// ext is empty, so the type is application/octet-stream. A dot in a folder name, as in
// "/v1.2/readme", gives ".2/readme" and falls to the same default.
const char* MimeType(const std::string& path) {
    std::string ext = path.substr(std::min(path.rfind('.'), path.size()));
    if (ext == ".xml") return "text/xml";
    if (ext == ".html" || ext == ".htm") return "text/html";
    // Browsers run a module script only when it is served as JavaScript.
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".png") return "image/png";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

// Maps a request target onto a file below root, or gives an empty path for a target that
// would leave it (any "..", a backslash, a NUL) or is not absolute.
std::string ResolveTarget(const std::string& root, beast::string_view target) {
    std::string path(target);
    // The query or fragment is cut off first, so "/game.xml?v=2" resolves to root + "/game.xml".
    // Nothing is percent-decoded, so an encoded dot stays literal text.
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    if (path.empty() || path[0] != '/') return {};
    // The ".." test looks at the whole string, so it also rejects a name that merely contains two
    // dots, such as "/a..b". Either way, no target can climb above root.
    if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos)
        return {};
    // A folder target is answered with its index.html, so "/games/" becomes root +
    // "/games/index.html".
    if (path.back() == '/') path += "index.html";
    return root + path;
}

// A part of a file as a File of Beast's: opened at its first byte, with the part's length as its
// size, so that basic_file_body sends just those bytes.
class FilePart {
  public:
    using native_handle_type = beast::file::native_handle_type;

    // Opens the file for reading and moves to the part's first byte. length_ is set even when
    // opening failed. The result is true only when both the open and the seek succeeded.
    bool OpenPart(const std::string& path, std::uint64_t first, std::uint64_t length,
                  beast::error_code& ec) {
        file_.open(path.c_str(), beast::file_mode::scan, ec);
        if (!ec) file_.seek(first, ec);
        length_ = length;
        return !ec;
    }

    native_handle_type native_handle() const { return file_.native_handle(); }
    bool is_open() const { return file_.is_open(); }
    void close(beast::error_code& ec) { file_.close(ec); }
    void open(const char* path, beast::file_mode mode, beast::error_code& ec) {
        file_.open(path, mode, ec);
        // Opened through Beast's own open, the part is the whole file: length_ becomes the file's
        // size, or 0 when opening failed.
        length_ = ec ? 0 : file_.size(ec);
    }
    // Answers the part's length rather than the file's, so basic_file_body sends length_ bytes. It
    // always clears ec, so this call never fails.
    std::uint64_t size(beast::error_code& ec) const {
        ec = {};
        return length_;
    }
    std::uint64_t pos(beast::error_code& ec) const { return file_.pos(ec); }
    void seek(std::uint64_t offset, beast::error_code& ec) { file_.seek(offset, ec); }
    std::size_t read(void* buffer, std::size_t n, beast::error_code& ec) const {
        return file_.read(buffer, n, ec);
    }
    std::size_t write(const void* buffer, std::size_t n, beast::error_code& ec) {
        return file_.write(buffer, n, ec);
    }

  private:
    beast::file file_;
    std::uint64_t length_ = 0;
};

using FilePartBody = http::basic_file_body<FilePart>;

// The version of a file a client may continue: a strong ETag of its length and modification
// time, and that time as an HTTP date.
struct Version {
    std::uint64_t size = 0;
    std::string etag;
    std::string lastModified;
};

// Either filesystem lookup failing gives nullopt, which Answer turns into 404.
std::optional<Version> VersionOf(const std::string& path) {
    std::error_code ec;
    Version v;
    v.size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    // The tag is the size and the write time in nanoseconds since the file clock's epoch, both in
    // hex, so a 10-byte file's tag begins "\"a-". Changing either the length or the write time
    // gives a new tag.
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    // Two hex numbers of at most 16 digits, a dash, two quotes and the NUL take 36 bytes, well
    // inside 64.
    char tag[64];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(v.size),
                  static_cast<unsigned long long>(nanoseconds));
    v.etag = tag;
    // Converted to the system clock so the date is wall-clock UTC; gmtime_r is the POSIX reentrant
    // form.
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(written));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[64];
    // Gives the fixed HTTP date form, for example "Sun, 06 Nov 1994 08:49:37 GMT".
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    v.lastModified = date;
    return v;
}

// The bytes a "Range: bytes=..." header asks for, as first and last byte. nullopt for a header
// that is not one range of bytes (several ranges included): the whole file is sent then.
// An empty range (first past last) stands for one the file cannot satisfy.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    // A one-byte range has first == last, so every real range passes. The none value {1, 0} is the
    // only shape that fails.
    bool Satisfiable() const { return first <= last; }
};

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
    // At most 19 digits keeps n below 10^19, under UINT64_MAX (about 1.8e19), so the loop cannot
    // overflow. An empty text, a sign or a space gives nullopt.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::optional<ByteRange> ParseRange(std::string_view header, std::uint64_t size) {
    constexpr std::string_view kUnit = "bytes=";
    if (!header.starts_with(kUnit)) return std::nullopt;
    const std::string_view spec = header.substr(kUnit.size());
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return std::nullopt;
    const auto from = spec.substr(0, dash), to = spec.substr(dash + 1);
    const ByteRange none{1, 0};
    // A missing first number means a suffix. For a 1000-byte file, "bytes=-200" gives {800, 999},
    // and "bytes=-5000" is clamped by min to {0, 999}.
    if (from.empty()) {
        // The last N bytes.
        const auto n = ParseNumber(to);
        if (!n) return std::nullopt;
        // A suffix of zero bytes, or any suffix of an empty file, cannot be satisfied and yields
        // 416.
        if (*n == 0 || size == 0) return none;
        return ByteRange{size - std::min(*n, size), size - 1};
    }
    const auto first = ParseNumber(from);
    // An open end such as "500-" reads as UINT64_MAX and is cut to the last byte below, giving
    // {500, 999} for 1000 bytes.
    const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : ParseNumber(to);
    // "bytes=5-2" or an unreadable number gives nullopt, and the whole file is sent with 200.
    if (!first || !last || *last < *first) return std::nullopt;
    // A first byte at or past the end, such as "bytes=1000-" of 1000 bytes, is unsatisfiable. This
    // also covers every range of an empty file.
    if (*first >= size) return none;
    return ByteRange{*first, std::min(*last, size - 1)};
}

// Whether an If-Range validator names the version the server has: the same strong ETag, or
// the same Last-Modified date.
bool SameVersion(std::string_view validator, const Version& v) {
    // A weak validator never matches, so the whole file is sent. The comparison is exact text, so
    // a date written in any form other than lastModified also gets the whole file.
    if (validator.starts_with("W/")) return false;
    return validator == v.etag || validator == v.lastModified;
}

// A session lives as long as a pending handler holds its shared pointer. When no read or write is
// pending it is freed, and its stream and socket with it.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket&& socket, std::shared_ptr<const std::string> root)
        : stream_(std::move(socket)), root_(std::move(root)) {}

    // Starts on the strand the listener gave this socket, so the session's handlers never run at
    // the same time.
    void Run() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&Session::DoRead, shared_from_this()));
    }

  private:
    void DoRead() {
        // Clears the previous request so its headers cannot carry over. buffer_ keeps any bytes
        // the client already sent beyond it.
        request_ = {};
        // The deadline is not reset before the write, so the read and the writing of its answer
        // together must finish within 60 seconds, or the stream closes with a timeout.
        stream_.expires_after(std::chrono::seconds(60));
        http::async_read(stream_, buffer_, request_,
                         beast::bind_front_handler(&Session::OnRead, shared_from_this()));
    }

    void OnRead(beast::error_code ec, std::size_t) {
        // end_of_stream means the client closed between requests, so only the sending side is shut
        // down.
        if (ec == http::error::end_of_stream) return DoClose();
        if (ec) return Fail(ec, "read");
        Answer();
    }

    template <class Body>
    void Send(http::response<Body>&& response) {
        // The response goes on the heap, and the write handler's copy of sp keeps it alive until
        // the whole message is sent.
        auto sp = std::make_shared<http::response<Body>>(std::move(response));
        // Recorded before the write so OnWrite knows whether to read the next request or close.
        keepAlive_ = sp->keep_alive();
        http::async_write(stream_, *sp,
                          [self = shared_from_this(), sp](beast::error_code ec, std::size_t n) {
                              self->OnWrite(ec, n);
                          });
    }

    void SendText(http::status status, std::string text) {
        http::response<http::string_body> res{status, request_.version()};
        res.set(http::field::server, "tgm-demo-site");
        res.set(http::field::content_type, "text/plain");
        res.keep_alive(request_.keep_alive());
        res.body() = std::move(text);
        res.prepare_payload();
        Send(std::move(res));
    }

    void Answer() {
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return SendText(http::status::method_not_allowed, "Only GET and HEAD are served.\n");
        std::string path = ResolveTarget(*root_, request_.target());
        if (path.empty()) return SendText(http::status::bad_request, "Illegal request target.\n");

        std::error_code fec;
        // Folders, missing files and special files all get 404. The error from this test is not
        // examined.
        if (!std::filesystem::is_regular_file(path, fec))
            return SendText(http::status::not_found, "Not found.\n");

        const auto version = VersionOf(path);
        if (!version) return SendText(http::status::not_found, "Not found.\n");
        // Every answer about a file, 206 and 416 included, carries the same ETag and
        // Last-Modified, so a client can keep them for a later If-Range.
        auto setHeaders = [&](auto& res) {
            res.set(http::field::server, "tgm-demo-site");
            res.set(http::field::content_type, MimeType(path));
            res.set(http::field::cache_control, "no-cache");
            res.set(http::field::accept_ranges, "bytes");
            res.set(http::field::etag, version->etag);
            res.set(http::field::last_modified, version->lastModified);
            res.keep_alive(request_.keep_alive());
        };

        // HEAD gets the headers and the full length, with no body.
        if (request_.method() == http::verb::head) {
            http::response<http::empty_body> res{http::status::ok, request_.version()};
            setHeaders(res);
            res.content_length(version->size);
            return Send(std::move(res));
        }

        // For an empty file, size - 1 wraps to UINT64_MAX. The length computed below is forced to
        // 0 in that case.
        ByteRange part{0, version->size - 1};
        bool partial = false;
        const auto rangeHeader = request_.find(http::field::range);
        const auto ifRange = request_.find(http::field::if_range);
        // A Range is honoured only when there is no If-Range, or when it names the current
        // version. Otherwise the whole file goes out with 200, so a client never joins parts of
        // two versions.
        if (rangeHeader != request_.end() &&
            (ifRange == request_.end() || SameVersion(View(ifRange->value()), *version))) {
            if (auto range = ParseRange(View(rangeHeader->value()), version->size)) {
                if (!range->Satisfiable()) {
                    http::response<http::empty_body> res{http::status::range_not_satisfiable,
                                                         request_.version()};
                    setHeaders(res);
                    res.set(http::field::content_range, "bytes */" + std::to_string(version->size));
                    res.content_length(0);
                    return Send(std::move(res));
                }
                part = *range;
                partial = true;
            }
        }

        beast::error_code ec;
        FilePart file;
        // For example, "bytes=500-" of a 1000-byte file gives part {500, 999} and a length of 500.
        const std::uint64_t length = version->size == 0 ? 0 : part.last - part.first + 1;
        // A file that can no longer be opened, or whose seek fails, is answered 404.
        if (!file.OpenPart(path, part.first, length, ec))
            return SendText(http::status::not_found, "Not found.\n");
        FilePartBody::value_type body;
        // The body takes ownership of the opened part and asks its size(), which is the part's
        // length.
        body.reset(std::move(file), ec);
        if (ec) return SendText(http::status::internal_server_error, "Cannot read the file.\n");
        http::response<FilePartBody> res{
            std::piecewise_construct, std::make_tuple(std::move(body)),
            std::make_tuple(partial ? http::status::partial_content : http::status::ok,
                            request_.version())};
        setHeaders(res);
        // Content-Range uses inclusive byte numbers and the full size, for example "bytes
        // 500-999/1000".
        if (partial)
            res.set(http::field::content_range, "bytes " + std::to_string(part.first) + "-" +
                                                    std::to_string(part.last) + "/" +
                                                    std::to_string(version->size));
        // Set explicitly to the part's length, which is what the body will send.
        res.content_length(length);
        Send(std::move(res));
    }

    // After a complete answer, the session reads the next request on the same connection unless
    // the response said to close.
    void OnWrite(beast::error_code ec, std::size_t) {
        if (ec) return Fail(ec, "write");
        if (!keepAlive_) return DoClose();
        DoRead();
    }

    void DoClose() {
        beast::error_code ec;
        // Only the sending side is shut down. The socket itself closes when the last handler lets
        // go of the session.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::shared_ptr<const std::string> root_;
    http::request<http::empty_body> request_;
    bool keepAlive_ = false;
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    // Opening, binding or listening throws system_error on failure; main catches it and exits with
    // 1.
    Listener(net::io_context& ioc, tcp::endpoint endpoint, std::shared_ptr<const std::string> root)
        : ioc_(ioc), acceptor_(net::make_strand(ioc)), root_(std::move(root)) {
        acceptor_.open(endpoint.protocol());
        // Lets a restarted server bind a port whose old connections still linger in TIME_WAIT.
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    // With port 0, this is the port the system picked at bind.
    unsigned short Port() const { return acceptor_.local_endpoint().port(); }

    void Run() { DoAccept(); }
    void Stop() {
        beast::error_code ec;
        acceptor_.close(ec);
    }

  private:
    void DoAccept() {
        // Each accepted socket gets a new strand, so every session runs its handlers in order,
        // apart from the others.
        acceptor_.async_accept(net::make_strand(ioc_),
                               beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
    }

    void OnAccept(beast::error_code ec, tcp::socket socket) {
        if (ec) {
            Fail(ec, "accept");
            // operation_aborted arrives once Stop has closed the acceptor, and accepting ends
            // there. Any other error is logged and accepting goes on.
            if (ec == net::error::operation_aborted) return;
        } else {
            std::make_shared<Session>(std::move(socket), root_)->Run();
        }
        DoAccept();
    }

    net::io_context& ioc_;
    tcp::acceptor acceptor_;
    std::shared_ptr<const std::string> root_;
};

int Usage(std::FILE* out, int code) {
    std::fprintf(out,
                 "usage: tgm-demo-site --root DIR [--address ADDR] [--port PORT] "
                 "[--port-file FILE]\n\n"
                 "Serves the files below DIR over HTTP (GET and HEAD) until SIGINT or SIGTERM.\n"
                 "  --address ADDR    address to listen on (default 127.0.0.1)\n"
                 "  --port PORT       port to listen on; 0 lets the system choose (default 0)\n"
                 "  --port-file FILE  write the bound port to FILE once listening\n");
    // Returns code so that callers can write return Usage(...).
    return code;
}

bool WritePortFile(const std::string& file, unsigned short port) {
    // The port is written to FILE.tmp, which is then renamed over FILE. A rename within one folder
    // replaces the target in one step, so a reader sees either no file or the whole number.
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        // flush reports failure when the open or the write failed.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, address = "127.0.0.1", portFile;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after a flag and moves i past it. A flag with nothing after it exits
        // with code 2 after printing the usage.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tgm-demo-site: %s needs a value\n", name);
                std::exit(Usage(stderr, 2));
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") return Usage(stdout, 0);
        if (a == "--root")
            root = value("--root");
        else if (a == "--address")
            address = value("--address");
        else if (a == "--port-file")
            portFile = value("--port-file");
        else if (a == "--port") {
            char* end = nullptr;
            const char* v = value("--port");
            port = std::strtol(v, &end, 10);
            // *v == '\0' rejects an empty value, *end != '\0' rejects trailing text such as "80x",
            // and the bounds keep a valid port number.
            if (*v == '\0' || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "tgm-demo-site: bad port '%s'\n", v);
                return 2;
            }
        } else {
            std::fprintf(stderr, "tgm-demo-site: unknown argument '%s'\n", a.c_str());
            return Usage(stderr, 2);
        }
    }
    std::error_code fec;
    // The error-code form keeps is_directory from throwing; any failure counts as "not a folder".
    if (root.empty() || !std::filesystem::is_directory(root, fec)) {
        std::fprintf(stderr, "tgm-demo-site: --root must name a folder\n");
        return Usage(stderr, 2);
    }
    // canonical makes root absolute, with symlinks and dot segments resolved, before ResolveTarget
    // prefixes it.
    root = std::filesystem::canonical(root).string();

    try {
        // The hint 1 matches the single thread that calls run().
        net::io_context ioc{1};
        auto endpoint =
            tcp::endpoint{net::ip::make_address(address), static_cast<unsigned short>(port)};
        auto listener =
            std::make_shared<Listener>(ioc, endpoint, std::make_shared<const std::string>(root));
        listener->Run();
        net::signal_set signals(ioc, SIGINT, SIGTERM);
        // The first SIGINT or SIGTERM closes the acceptor and stops the context, so run() returns
        // and main ends with 0.
        signals.async_wait([&](beast::error_code, int) {
            listener->Stop();
            ioc.stop();
        });
        // Written only after the socket listens, so a reader that sees the file can connect at
        // once.
        if (!portFile.empty() && !WritePortFile(portFile, listener->Port())) {
            std::fprintf(stderr, "tgm-demo-site: cannot write %s\n", portFile.c_str());
            return 1;
        }
        std::printf("tgm-demo-site: serving %s at http://%s:%u/\n", root.c_str(), address.c_str(),
                    listener->Port());
        // stdout may be a pipe and fully buffered, so the line is flushed before run() blocks.
        std::fflush(stdout);
        ioc.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tgm-demo-site: %s\n", e.what());
        return 1;
    }
    return 0;
}
