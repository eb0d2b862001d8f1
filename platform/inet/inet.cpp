/*
 * Provides Windows-style internet calls on top of libcurl. A Session carries an agent, time-outs
 * and a cancel flag; InternetOpenUrlA copies them into a UrlHandle that owns its own curl multi
 * and easy handles and drives the request until the final response's headers arrive. Curl's
 * callbacks fill the handle's state and body buffer, Pump steps and polls the transfer while
 * applying cancel, pauses, the rate cap, stalls and time-outs, and the query and read calls drain
 * that buffer. Every returned handle is recorded in one global table, and each call first checks
 * the table so a closed pointer is refused. FetchDocument puts these calls together to fetch a
 * whole document under a size limit.
 */
#include "platform/inet/inet.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/base/env.h"
#include "platform/base/last_error.h"
#include "platform/base/no_throw.h"
#include "platform/base/text.h"
#include "platform/base/unique_dir.h"

// The virtual destructor lets dynamic_cast tell a Session from a UrlHandle, and lets
// InternetCloseHandle delete through the base pointer and still run the derived destructor.
struct tgm::HINTERNET__ {
    virtual ~HINTERNET__() = default;
};

namespace tgm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- error texts of the internet range -------------------------------------------------------

struct CodeText {
    DWORD code;
    const char* text;
};

// Searched linearly by InternetErrorText; ERROR_INTERNET_DOCUMENT_TOO_LARGE is absent because its
// text includes the current limit.
constexpr CodeText kTexts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more internet handles could be created"},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out"},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the internet functions"},
    {ERROR_INTERNET_INVALID_URL, "The URL is not valid"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL scheme is not recognized or not supported"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was cancelled"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found"},
    {ERROR_INTERNET_INVALID_OPTION, "The option is not valid for this handle"},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length of the option value is not valid"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for this operation"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection to the server could not be established"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection to the server was ended abnormally"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection to the server was reset"},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The server's security certificate could not be verified"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server's response could not be understood"},
    {ERROR_HTTP_REDIRECT_FAILED,
     "The redirection failed: the new address uses a scheme other than http or https, or there "
     "were too many redirections"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "The secure connection to the server failed"},
};

// Atomic because SetDocumentLimit may change it while another thread fetches or formats the
// too-large text.
std::atomic<std::size_t> g_documentLimit{inet::kDocumentLimit};

// False for a code it has no text for.
bool InternetErrorText(DWORD code, std::string& text) {
    if (code == ERROR_INTERNET_DOCUMENT_TOO_LARGE) {
        text = text::Format("The document is larger than %zu bytes", g_documentLimit.load());
        return true;
    }
    for (const auto& t : kTexts) {
        if (t.code == code) {
            text = t.text;
            return true;
        }
    }
    return false;
}

// Registered at load so that SystemErrorText knows our texts before the first fetch.
const bool g_textsRegistered = [] {
    // Run during static initialization through the immediately called lambda, so the range has its
    // texts before main.
    RegisterErrorTextProvider(ERROR_INTERNET_FIRST, ERROR_INTERNET_LAST, InternetErrorText);
    return true;
}();

// Per thread, so one thread's response text is never reported to another;
// InternetGetLastResponseInfoA reads it.
thread_local std::string t_lastResponseInfo;

// Sets the code and returns FALSE, for `return Fail(code);`.
BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// ---- time-outs ---------------------------------------------------------------------------------

struct Timeouts {
    // Milliseconds. A total of 0 sets no overall limit (CURLOPT_TIMEOUT_MS is only set when
    // nonzero); a maxRate of 0 means no cap, otherwise bytes a second.
    DWORD connect = 60000;
    DWORD receive = 60000;
    DWORD send = 60000;
    DWORD total = 0;
    DWORD maxRate = 0;
};

std::mutex g_defaultsMutex;
// Copied into each new session by InternetOpenA; written by InternetSetOptionA with a null handle,
// both under g_defaultsMutex.
Timeouts g_defaults;

// The Env's cap bounds every time-out (for tests that can't wait a minute).
milliseconds Effective(Env& env, DWORD value) {
    // Floored at 1 ms, so a value of 0 (or one the cap brings to 0) still gives a positive wait.
    return std::max(env.Capped(milliseconds(value)), milliseconds(1));
}

// False for any other option; callers turn that into ERROR_INTERNET_INVALID_OPTION.
bool SetTimeout(Timeouts& t, DWORD option, DWORD value) {
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT:
            t.connect = value;
            return true;
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
            t.receive = value;
            return true;
        case INTERNET_OPTION_SEND_TIMEOUT:
            t.send = value;
            return true;
        case INTERNET_OPTION_TOTAL_TIMEOUT:
            t.total = value;
            return true;
        case INTERNET_OPTION_MAX_RECEIVE_RATE:
            t.maxRate = value;
            return true;
        default:
            return false;
    }
}

// ---- handles -----------------------------------------------------------------------------------

void GlobalInit() {
    static std::once_flag once;
    // call_once makes concurrent first callers run curl_global_init exactly once, before any curl
    // handle is made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

// Its timeouts and cancel flag are copied into each URL handle at open, so a later change to the
// session reaches only handles opened after it.
struct Session : HINTERNET__ {
    std::string agent;
    Timeouts timeouts;
    CancelFlag cancel;
};

// OnBody pauses the transfer once this many unread bytes are held; Pump resumes it when fewer are.
constexpr std::size_t kBufferedLimit = 1024 * 1024;  // pause the transfer beyond this

// One request. Its address is the user pointer of every curl callback, so it must not move while
// the easy handle lives; it owns the multi handle, the easy handle and the header list.
struct UrlHandle : HINTERNET__ {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    Timeouts timeouts;
    std::string url;
    std::string noProxy;
    // What its waits are measured on, for the handle's whole life.
    const std::shared_ptr<Env> env = Env::Current();

    // Read from offset onward; OnBody compacts the front lazily and InternetReadFile clears it
    // once all is read.
    std::string buffer;  // body bytes received and not yet read, from offset on
    std::size_t offset = 0;
    bool paused = false;

    // Reset by OnConnectionReady for each new connection, including each redirect hop.
    bool connected = false;        // a connection carries the current request
    bool anyResponseByte = false;  // since that connection
    bool headersDone = false;      // the final response's headers have arrived
    bool redirected = false;
    bool done = false;
    // Stays 0 when the transfer ended cleanly.
    DWORD failure = 0;  // when done: 0, or the code of the failure
    // Time of the latest connection, header or body byte; the base of the receive deadline in
    // Pump.
    Clock::time_point lastActivity;
    // The Location value of the current response, cleared at each status line; only its emptiness
    // is used.
    std::string location;
    bool inRedirect = false;
    // Cleared at each status line, so it holds only the last response's lines, which
    // HttpQueryInfoA searches.
    std::string responseHeaders;  // header lines of the latest response, as sent
    CancelFlag cancel;

    // The rate cap: a bucket of body bytes refilled at `rate` a second and holding an eighth of
    // a second's worth. A chunk is taken while the bucket holds any; the transfer stays paused
    // while it is in debt, so the rate holds over every window, not on average since the start.
    DWORD rate = 0;
    // May go negative: a whole chunk is taken whenever any tokens remain, leaving a debt that
    // refills must pay back before the next.
    double tokens = 0;
    // The zero time point means never refilled, which makes the first Refill fill the bucket.
    Clock::time_point refilled{};
    // Tells Pump to sleep off the debt instead of waiting for the reader to drain the buffer.
    bool heldByCap = false;  // paused by the cap rather than by a full buffer

    // The stall check: body bytes that came and the time spent waiting for them, since the last
    // check; time the transfer was paused by us does not count.
    std::uint64_t stallBytes = 0;
    milliseconds stallWaited{0};
    Clock::time_point stallTick{};

    // The easy handle is taken off the multi handle before either is cleaned up.
    ~UrlHandle() override {
        if (easy) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        if (multi) curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    std::size_t Buffered() const { return buffer.size() - offset; }

    // An eighth of a second's worth, at least one byte: a rate of 80000 gives 10000.
    double BucketSize() const { return std::max(1.0, rate / 8.0); }
    // With rate 8000 the bucket holds 1000; tokens of -500 refilled 0.1 s later become -500 + 800
    // = 300.
    void Refill(Clock::time_point now) {
        if (refilled == Clock::time_point{}) {
            tokens = BucketSize();
        } else {
            const double seconds = std::chrono::duration<double>(now - refilled).count();
            tokens = std::min(BucketSize(), tokens + seconds * rate);
        }
        refilled = now;
    }
};

// The live handles. Never destroyed: an install worker may still close its handles while the
// process exits, after static destructors have run.
struct HandleTable {
    std::mutex mutex;
    std::unordered_set<HINTERNET__*> live;
};

HandleTable& Handles() {
    // Allocated once and never freed, so the table outlives static destructors.
    static HandleTable* const table = new HandleTable;
    return *table;
}

// Called only for fully built handles; IsLive and InternetCloseHandle look them up under the same
// mutex.
void Track(HINTERNET__* h) {
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    t.live.insert(h);
}

// Lets each call refuse a null pointer, one never returned, or one already closed.
bool IsLive(HINTERNET__* h) {
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    return h != nullptr && t.live.count(h) != 0;
}

// ---- curl callbacks ----------------------------------------------------------------------------

// Descriptors of the process that are not close-on-exec.
std::unordered_set<int> InheritableFds() {
    // Each name in /proc/self/fd is a descriptor number; "." and ".." parse as 0 and, with stdio,
    // are left out by fd > 2, and the listing's own descriptor is excluded.
    std::unordered_set<int> fds;
    UniqueDir dir(opendir("/proc/self/fd"));
    if (!dir) return fds;
    while (dirent* e = readdir(dir.get())) {
        int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != dirfd(dir.get()) && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            fds.insert(fd);
    }
    return fds;
}

// curl_multi_init makes a socketpair to wake its poll, without close-on-exec in the libcurl we
// build against. Marks the local sockets that appeared while the handle was made.
CURLM* MultiInitCloseOnExec() {
    // Compares the inheritable descriptors before and after; only new local (AF_UNIX) sockets are
    // marked, so what other threads opened meanwhile is otherwise left alone.
    std::unordered_set<int> before = InheritableFds();
    CURLM* multi = curl_multi_init();
    for (int fd : InheritableFds()) {
        if (before.count(fd)) continue;
        struct stat st;
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            addr.ss_family == AF_UNIX)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return multi;
}

// The callbacks below are called by libcurl: none lets an exception out.
curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) noexcept {
    // SOCK_CLOEXEC keeps every connection curl opens out of child processes.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Runs once a connection is ready and before the request is sent; clearing anyResponseByte lets
// Pump again allow send plus receive time for the first byte.
int OnConnectionReady(void* user, char*, char*, int, int) noexcept {
    auto* h = static_cast<UrlHandle*>(user);
    h->connected = true;
    h->anyResponseByte = false;
    h->lastActivity = h->env->Now();
    return CURL_PREREQFUNC_OK;
}

bool IsRedirectStatus(long status) { return status >= 300 && status < 400; }

// Returns the length on success; a NoThrow fallback of 0 differs from it, so an exception ends the
// transfer instead of escaping into curl.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    // A count other than the length given fails the transfer.
    return NoThrow<std::size_t>(0, [&] {
        auto* h = static_cast<UrlHandle*>(user);
        std::size_t length = size * count;
        std::string_view line(data, length);
        h->anyResponseByte = true;
        h->lastActivity = h->env->Now();
        // A status line starts a new response, interim or after a redirect, so its predecessor's
        // location and headers are dropped.
        if (line.substr(0, 5) == "HTTP/") {
            h->location.clear();
            h->responseHeaders.clear();
        } else if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &status);
            // Interim 1xx responses are passed over; a redirect curl will follow waits for the
            // response that follows it.
            if (status >= 200) {
                // curl follows a redirect that names a location; then another response comes.
                if (IsRedirectStatus(status) && !h->location.empty())
                    h->redirected = true;
                else
                    h->headersDone = true;
            }
        } else if (line.size() > 9 && text::AsciiIEquals(line.substr(0, 9), "location:")) {
            h->location = std::string(line.substr(9));
        }
        // Every line but the status line is kept, the blank line that ends the headers included.
        if (line.substr(0, 5) != "HTTP/") h->responseHeaders.append(line);
        return length;
    });
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    return NoThrow<std::size_t>(0, [&]() -> std::size_t {
        auto* h = static_cast<UrlHandle*>(user);
        std::size_t length = size * count;
        h->anyResponseByte = true;
        h->lastActivity = h->env->Now();
        // curl passes on no body of a redirection it follows, so body bytes are the final answer's.
        h->headersDone = true;
        // Nothing is appended when pausing: curl hands the same bytes again after the resume.
        if (h->Buffered() >= kBufferedLimit) {
            h->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The whole chunk passes while any token remains, so the bucket can go into debt by up to
        // one chunk.
        if (h->rate != 0) {
            h->Refill(h->env->Now());
            if (h->tokens <= 0) {  // curl hands the same bytes again once resumed
                h->paused = true;
                h->heldByCap = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            h->tokens -= static_cast<double>(length);
        }
        h->stallBytes += length;
        // Compacts only when the read part is at least half: with a 100 KB buffer and offset 60
        // KB, the first 60 KB are erased before appending.
        if (h->offset > 0 && h->offset >= h->buffer.size() / 2) {
            h->buffer.erase(0, h->offset);
            h->offset = 0;
        }
        h->buffer.append(data, length);
        return length;
    });
}

// ---- curl results to our codes -----------------------------------------------------------------

DWORD CodeFromCurl(CURLcode code, const UrlHandle& h) {
    // The OS errno separates a reset connection from other send or receive failures.
    long osErrno = 0;
    curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &osErrno);
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Both protocol lists allow only http and https, so after a redirect an unsupported
            // protocol means the new location's scheme.
            return h.redirected ? ERROR_HTTP_REDIRECT_FAILED : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return ERROR_INTERNET_SEC_CERT_ERRORS;
        case CURLE_SSL_CONNECT_ERROR:
            return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return osErrno == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET
                                         : ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// ---- the transfer loop -------------------------------------------------------------------------

// One non-blocking step of the transfer; notes its end.
void PerformOnce(UrlHandle& h) {
    // Every waiting message is read; a multi failure with no finished message still ends the
    // transfer, as ERROR_INTERNET_INTERNAL_ERROR.
    int running = 0;
    CURLMcode mc = curl_multi_perform(h.multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
            h.done = true;
            h.failure = CodeFromCurl(msg->data.result, h);
        }
    }
    if (mc != CURLM_OK && !h.done) {
        h.done = true;
        h.failure = ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// A body slower than 1 KiB/s (half the cap, under a cap below 2 KiB/s) over the receive
// time-out, counting only the time spent waiting for it, is a stall.
// Counts the time since the last count as waiting for the body, unless the transfer is paused.
void CountWait(UrlHandle& h) {
    // Waiting counts only once the final headers are in and the transfer is not paused by us.
    const Clock::time_point now = h.env->Now();
    if (h.headersDone && !h.paused)
        h.stallWaited += std::chrono::duration_cast<milliseconds>(now - h.stallTick);
    h.stallTick = now;
}

// Judged once per receive time-out: with 60000 ms and no cap, 1024 × 60000 / 1000 = 61440 bytes
// must have come; under a cap of 1000 bytes a second, 500 a second, so 30000.
bool Stalled(UrlHandle& h) {
    CountWait(h);
    const milliseconds window = Effective(*h.env, h.timeouts.receive);
    if (h.stallWaited < window) return false;
    const std::uint64_t perSecond =
        h.rate != 0 && h.rate < 2048 ? std::max<std::uint64_t>(1, h.rate / 2) : 1024;
    const auto least = static_cast<std::uint64_t>(perSecond * h.stallWaited.count() / 1000);
    if (h.stallBytes < least) return true;
    // A window that passes starts a fresh one, so each is judged on its own bytes.
    h.stallBytes = 0;
    h.stallWaited = milliseconds(0);
    return false;
}

// Drives the transfer until ready() holds or the transfer has ended (done). The receive
// time-out counts while we wait: no byte for that long ends the transfer with a time-out.
void Pump(UrlHandle& h, const std::function<bool()>& ready) {
    // The deadline restarts when Pump is entered, so the time the caller spent between reads is
    // not held against the server.
    h.lastActivity = std::max(h.lastActivity, h.env->Now());
    h.stallTick = h.env->Now();  // time outside our waits is the caller's
    for (;;) {
        CountWait(h);
        if (ready() || h.done) return;
        if (h.cancel && h.cancel->load()) {
            h.done = true;
            h.failure = ERROR_INTERNET_OPERATION_CANCELLED;
            return;
        }
        // Resumed only when the buffer has room and, under a cap, the bucket has tokens again.
        if (h.paused && h.Buffered() < kBufferedLimit) {
            const Clock::time_point now = h.env->Now();
            if (h.rate != 0) h.Refill(now);
            if (h.rate == 0 || h.tokens > 0) {
                h.paused = false;
                h.heldByCap = false;
                // The server is not to blame for the pause.
                h.lastActivity = std::max(h.lastActivity, now);
                h.stallTick = now;
                curl_easy_pause(h.easy, CURLPAUSE_CONT);  // may deliver held data at once
                if (ready()) return;
            }
        }
        // curl_multi_perform is not called while paused; the paused branch below only sleeps or
        // loops.
        if (!h.paused) PerformOnce(h);
        if (ready() || h.done) return;
        if (h.paused) {
            if (h.heldByCap) {
                // Until the bucket has bytes again, waking for a cancel.
                const double debt = std::max(0.0, -h.tokens);
                // Sleeps until the debt is repaid, at most 250 ms so a cancel is seen: a debt of
                // 500 bytes at 1000 a second gives 501 ms, cut to 250.
                milliseconds wait(static_cast<long long>(debt * 1000 / h.rate) + 1);
                h.env->SleepFor(std::min(wait, milliseconds(250)), h.cancel.get());
            }
            continue;
        }
        if (Stalled(h)) {
            h.done = true;
            h.failure = ERROR_INTERNET_TIMEOUT;
            return;
        }

        // curl bounds the connect itself; once connected, the server has the send and receive
        // time-outs for its first byte and the receive time-out between bytes after that.
        Clock::time_point now = h.env->Now();
        // Polls at most 250 ms at a time, so cancel and the stall check run at least that often.
        milliseconds wait(250);
        if (h.connected) {
            milliseconds allowed = Effective(*h.env, h.timeouts.receive);
            // Before the first response byte both time-outs apply: 60000 + 60000 ms after the
            // connection.
            if (!h.anyResponseByte) allowed += Effective(*h.env, h.timeouts.send);
            Clock::time_point deadline = h.lastActivity + allowed;
            if (now >= deadline) {
                h.done = true;
                h.failure = ERROR_INTERNET_TIMEOUT;
                return;
            }
            // One millisecond past the deadline, so the next pass finds it reached.
            wait = std::min(
                wait, std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1));
        }
        // Returns on network activity or when the wait ends.
        curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
}

bool SchemeIsHttp(const std::string& url) {
    std::size_t colon = url.find("://");
    if (colon == std::string::npos) return false;
    std::string scheme = text::AsciiLowerCopy(url.substr(0, colon));
    return scheme == "http" || scheme == "https";
}

}  // namespace

// ---- the operations ----------------------------------------------------------------------------

HINTERNET InternetOpenA(const char* agent, DWORD, const char*, const char*, DWORD) {
    // The other parameters are ignored; the session takes the process defaults as they are now.
    GlobalInit();
    auto* s = new Session;
    s->agent = agent ? agent : "";
    {
        std::lock_guard lock(g_defaultsMutex);
        s->timeouts = g_defaults;
    }
    Track(s);
    return s;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
    // Every option takes a DWORD; the value is copied out, so the buffer need not be aligned.
    if (buffer == nullptr || length != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    DWORD value;
    std::memcpy(&value, buffer, sizeof value);
    // A null handle sets the defaults for sessions opened later.
    if (handle == nullptr) {
        std::lock_guard lock(g_defaultsMutex);
        return SetTimeout(g_defaults, option, value) ? TRUE : Fail(ERROR_INTERNET_INVALID_OPTION);
    }
    if (!IsLive(handle)) return Fail(ERROR_INVALID_HANDLE);
    Timeouts* t = nullptr;
    if (auto* s = dynamic_cast<Session*>(handle)) t = &s->timeouts;
    if (auto* u = dynamic_cast<UrlHandle*>(handle)) t = &u->timeouts;
    // On a URL handle, receive and send changes reach later waits, which read h.timeouts; connect,
    // total and the rate were handed to curl or to h->rate at open.
    return SetTimeout(*t, option, value) ? TRUE : Fail(ERROR_INTERNET_INVALID_OPTION);
}

HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR) {
    if (!IsLive(session)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* s = dynamic_cast<Session*>(session);
    if (s == nullptr) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    if (url == nullptr || *url == '\0') {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    // A URL with some other scheme is unrecognized; one with no "://" at all is invalid.
    if (!SchemeIsHttp(url)) {
        SetLastError(std::strstr(url, "://") ? ERROR_INTERNET_UNRECOGNIZED_SCHEME
                                             : ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    GlobalInit();
    // Held by unique_ptr until success, so each early return frees the partly built handle through
    // its destructor.
    auto h = std::make_unique<UrlHandle>();
    h->url = url;
    h->timeouts = s->timeouts;
    h->cancel = s->cancel;
    h->multi = MultiInitCloseOnExec();
    h->easy = curl_easy_init();
    if (!h->multi || !h->easy) {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    CURL* e = h->easy;
    curl_easy_setopt(e, CURLOPT_URL, url);
    // Keeps curl from using signals, which a multithreaded process can't spare.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to match the host name.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(Effective(*h->env, h->timeouts.connect).count()));
    // Under a cap, chunks of an eighth of a second's worth keep the pauses short and even.
    h->rate = h->timeouts.maxRate;
    // A rate of 40000 gives 5000-byte chunks; 4000 gives 500, raised to 1024; no cap gives 256
    // KiB.
    const long bufferSize =
        h->rate == 0 ? 256L * 1024 : std::clamp<long>(h->rate / 8, 1024L, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, bufferSize);
    if (h->timeouts.total != 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(Effective(*h->env, h->timeouts.total).count()));
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, OnConnectionReady);
    // These pointers stay valid after release below, since the object itself does not move.
    curl_easy_setopt(e, CURLOPT_PREREQDATA, h.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, h.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, h.get());
    if (!s->agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s->agent.c_str());
    // The system's proxy settings (curl reads the proxy variables), but never for this machine.
    h->noProxy = "localhost,127.0.0.1,::1";
    // The first non-empty of the two variables is appended to the local addresses.
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            h->noProxy += std::string(",") + value;
            break;
        }
    }
    curl_easy_setopt(e, CURLOPT_NOPROXY, h->noProxy.c_str());
    if (flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) {
        h->headers = curl_slist_append(h->headers, "Cache-Control: no-cache");
        h->headers = curl_slist_append(h->headers, "Pragma: no-cache");
    }
    if (headers != nullptr) {
        // A length of DWORD(-1) means a NUL-terminated text; lines split at LF lose a trailing CR
        // and empty ones are dropped, so "A: 1\r\nB: 2\r\n" gives two headers.
        std::string extra = headersLength == static_cast<DWORD>(-1)
                                ? std::string(headers)
                                : std::string(headers, headersLength);
        std::size_t pos = 0;
        while (pos < extra.size()) {
            std::size_t end = extra.find('\n', pos);
            if (end == std::string::npos) end = extra.size();
            std::string line = extra.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) h->headers = curl_slist_append(h->headers, line.c_str());
            pos = end + 1;
        }
    }
    if (h->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, h->headers);
    curl_multi_add_handle(h->multi, e);

    UrlHandle& ref = *h;
    // Returns once the final headers have arrived or the transfer has ended.
    Pump(ref, [&ref] { return ref.headersDone; });
    // A transfer that ended cleanly without final headers still yields a handle; one that failed
    // gives its code, else ERROR_INTERNET_INTERNAL_ERROR.
    if (!ref.headersDone && (ref.failure != 0 || !ref.done)) {
        SetLastError(ref.failure ? ref.failure : ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    UrlHandle* raw = h.release();
    // Tracked only on success, so a failed open never leaves a live handle.
    Track(raw);
    return raw;
}

BOOL InternetQueryDataAvailable(HINTERNET url, DWORD* available, DWORD, DWORD_PTR) {
    auto* h = IsLive(url) ? dynamic_cast<UrlHandle*>(url) : nullptr;
    if (h == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (available == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // Waits for one unread byte or the end of the transfer.
    Pump(*h, [h] { return h->Buffered() > 0; });
    // Take what has already arrived too, so that chunks are large where the network allows.
    for (int round = 0; round < 8 && !h->done && !h->paused && h->Buffered() < 64 * 1024; ++round) {
        std::size_t before = h->Buffered();
        PerformOnce(*h);
        if (h->Buffered() == before) break;
    }
    // A failure is reported only once the buffer is drained, so bytes received before it are
    // delivered first.
    if (h->Buffered() == 0 && h->failure != 0) return Fail(h->failure);
    *available = static_cast<DWORD>(std::min<std::size_t>(h->Buffered(), 0xFFFFFFFFu));
    return TRUE;
}

BOOL InternetReadFile(HINTERNET url, void* buffer, DWORD toRead, DWORD* read) {
    auto* h = IsLive(url) ? dynamic_cast<UrlHandle*>(url) : nullptr;
    if (h == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (read == nullptr || (buffer == nullptr && toRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
    *read = 0;
    // A zero-length read returns at once without driving the transfer.
    if (toRead == 0) return TRUE;
    Pump(*h, [h] { return h->Buffered() > 0; });
    // TRUE with *read 0 marks the end of the body; a failure surfaces only after all buffered
    // bytes were read.
    if (h->Buffered() == 0) return h->failure ? Fail(h->failure) : TRUE;
    std::size_t n = std::min<std::size_t>(toRead, h->Buffered());
    std::memcpy(buffer, h->buffer.data() + h->offset, n);
    h->offset += n;
    if (h->offset == h->buffer.size()) {
        h->buffer.clear();
        h->offset = 0;
    }
    *read = static_cast<DWORD>(n);
    return TRUE;
}

// *length counts the room including the NUL on input and the text without it on success: for
// "abc", 3 fails and asks for 4, while 4 copies four bytes and sets 3.
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length) {
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (error) *error = 0;
    const std::string& info = t_lastResponseInfo;
    // With no text, success with length 0, whatever room was offered.
    if (info.empty()) {  // no text: nothing to ask room for
        if (buffer != nullptr && *length > 0) buffer[0] = '\0';
        *length = 0;
        return TRUE;
    }
    if (buffer == nullptr || *length <= info.size()) {
        *length = static_cast<DWORD>(info.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, info.c_str(), info.size() + 1);
    *length = static_cast<DWORD>(info.size());
    return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET url, DWORD infoLevel, void* buffer, DWORD* length, DWORD*) {
    auto* h = IsLive(url) ? dynamic_cast<UrlHandle*>(url) : nullptr;
    if (h == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The status code as a number needs room for a DWORD; less fails and reports that size.
    if (infoLevel == (HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER)) {
        if (buffer == nullptr || *length < sizeof(DWORD)) {
            *length = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        long status = 0;
        curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &status);
        const DWORD value = static_cast<DWORD>(status);
        std::memcpy(buffer, &value, sizeof value);
        *length = sizeof value;
        return TRUE;
    }
    std::string name;
    switch (infoLevel) {
        case HTTP_QUERY_LAST_MODIFIED:
            name = "last-modified";
            break;
        case HTTP_QUERY_ETAG:
            name = "etag";
            break;
        // The buffer holds the header name on input and receives the value; strnlen keeps the name
        // within *length.
        case HTTP_QUERY_CUSTOM:
            if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
            name = std::string(static_cast<const char*>(buffer),
                               strnlen(static_cast<const char*>(buffer), *length));
            break;
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION);
    }
    // Only the latest response's headers; the first matching line wins, its value trimmed of
    // blanks and CR.
    std::string_view all = h->responseHeaders;
    for (std::size_t pos = 0; pos < all.size();) {
        std::size_t end = all.find('\n', pos);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(pos, end - pos);
        pos = end + 1;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !text::AsciiIEquals(line.substr(0, colon), name))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        // Same room rule as InternetGetLastResponseInfoA: the value plus its NUL must fit, or the
        // needed size is reported.
        if (buffer == nullptr || *length <= value.size()) {
            *length = static_cast<DWORD>(value.size() + 1);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(buffer, value.data(), value.size());
        static_cast<char*>(buffer)[value.size()] = '\0';
        *length = static_cast<DWORD>(value.size());
        return TRUE;
    }
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
}

BOOL InternetCloseHandle(HINTERNET handle) {
    {
        HandleTable& t = Handles();
        std::lock_guard lock(t.mutex);
        // Erased under the lock before deleting, so a second close of the same pointer fails
        // rather than deleting twice.
        if (handle == nullptr || t.live.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
    }
    // Deleted outside the lock, so a slow cleanup does not hold up other calls.
    delete handle;
    return TRUE;
}

namespace inet {

BOOL SetCancelFlag(HINTERNET handle, std::shared_ptr<const std::atomic<bool>> flag) {
    if (!IsLive(handle)) return Fail(ERROR_INVALID_HANDLE);
    // On a session it reaches only URL handles opened later, since each copies the flag at open.
    if (auto* s = dynamic_cast<Session*>(handle)) s->cancel = std::move(flag);
    if (auto* u = dynamic_cast<UrlHandle*>(handle)) u->cancel = std::move(flag);
    return TRUE;
}

FetchResult FetchDocument(const std::string& url, const std::string& agent) {
    return FetchDocument(url, agent, g_documentLimit.load());
}

// fail returns a copy of result with the code, its text and an emptied body.
FetchResult FetchDocument(const std::string& url, const std::string& agent, std::size_t limit) {
    FetchResult result;
    auto fail = [&result](DWORD code) {
        result.ok = false;
        result.error = code;
        result.reason = SystemErrorText(code);
        result.body.clear();
        return result;
    };
    if (!SchemeIsHttp(url)) return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    HINTERNET session =
        InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    // One minute each for connecting, sending and receiving, two for the whole transfer.
    const DWORD minute = 60000;
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &minute, sizeof minute);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &minute, sizeof minute);
    InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &minute, sizeof minute);
    const DWORD overall = 2 * minute;
    InternetSetOptionA(session, INTERNET_OPTION_TOTAL_TIMEOUT, &overall, sizeof overall);
    HINTERNET handle = InternetOpenUrlA(
        session, url.c_str(), nullptr, 0,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE, 0);
    if (handle == nullptr) {
        DWORD code = GetLastError();
        InternetCloseHandle(session);
        return fail(code);
    }
    char chunk[64 * 1024];
    for (;;) {
        DWORD got = 0;
        DWORD code = 0;
        if (!InternetReadFile(handle, chunk, sizeof chunk, &got))
            code = GetLastError();
        else if (got > limit - result.body.size())
            code = ERROR_INTERNET_DOCUMENT_TOO_LARGE;
        if (code != 0) {
            InternetCloseHandle(handle);
            InternetCloseHandle(session);
            return fail(code);
        }
        // A successful read of zero bytes is the end of the body.
        if (got == 0) break;
        result.body.append(chunk, got);
    }
    // The status is read after the body, from the handle's last response.
    if (auto* h = dynamic_cast<UrlHandle*>(handle))
        curl_easy_getinfo(h->easy, CURLINFO_RESPONSE_CODE, &result.status);
    InternetCloseHandle(handle);
    InternetCloseHandle(session);
    result.ok = true;
    return result;
}

// Returns the previous limit.
std::size_t SetDocumentLimit(std::size_t bytes) { return g_documentLimit.exchange(bytes); }

std::size_t DocumentLimit() { return g_documentLimit.load(); }

}  // namespace inet
}  // namespace tgm
