#pragma once
// HTTP(S) fetches on libcurl, shaped like the platform's internet functions.
//
// A session carries the agent text and the time-outs; a URL handle is opened on a session and
// its body pulled in chunks. Opening ends when the response headers have arrived: a failure
// before that (name not resolved, refused, time-out, TLS) fails the open. The fetch always goes
// to the server (no-cache request headers, nothing served from a local cache). Redirects are
// followed on http and https only; TLS certificates are verified. The HTTP status is not
// examined: an error page is a body like any other.
//
// Failures set the thread's last error (platform/base/last_error.h) to a code of the internet
// range (below), whose text SystemErrorText gives. A handle is used by one thread at a time.
//
// Time-outs: connect bounds the connection; once connected the server must send its first byte
// within the send and receive time-outs together, and after that no more than the receive
// time-out may pass without a byte (counted while a caller waits for data). Every time-out is
// measured on the Env in force when the URL handle was opened (platform/base/env.h), whose cap
// bounds it, so tests need not wait a minute. A body that comes slower than 1 KiB/s over the
// receive time-out is a stall and ends like a time-out, so a trickle of bytes can't hold a
// transfer for ever; only time spent waiting for the server counts, never the pauses of a rate
// cap, which are the Env's sleeps.
//
// A rate cap (INTERNET_OPTION_MAX_RECEIVE_RATE) holds over every window from the first second
// on: the body is taken from the server in chunks of an eighth of a second's worth, and the
// transfer is paused (the server held back by the connection's flow control) while it is ahead.
// Connection sockets are opened close-on-exec, and libcurl's own wake-up
// sockets are marked so once made; only its name resolver's short-lived socket pair is not.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/win_types.h"

namespace tgm {

struct HINTERNET__;
using HINTERNET = HINTERNET__*;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
// Ours: bytes per second a URL handle may receive (0: no cap); set on a session for the URL
// handles opened on it after.
constexpr DWORD INTERNET_OPTION_MAX_RECEIVE_RATE = 0x7F01;
// Ours: milliseconds the whole transfer of a URL handle may take (0: no limit).
constexpr DWORD INTERNET_OPTION_TOTAL_TIMEOUT = 0x7F02;
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
// Ours: a fetched document grew past the limit of FetchDocument.
constexpr DWORD ERROR_INTERNET_DOCUMENT_TOO_LARGE = 12173;
constexpr DWORD ERROR_INTERNET_FIRST = 12000;
constexpr DWORD ERROR_INTERNET_LAST = 12174;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy,
                        const char* proxyBypass, DWORD flags);
// A null handle sets the process-wide defaults that later sessions start from.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
HINTERNET InternetOpenUrlA(HINTERNET session, const char* url, const char* headers,
                           DWORD headersLength, DWORD flags, DWORD_PTR context);
// Waits until some of the body is ready (or its end); *available is 0 at the end.
BOOL InternetQueryDataAvailable(HINTERNET url, DWORD* available, DWORD flags, DWORD_PTR context);
// Reads up to toRead bytes; *read 0 with TRUE is the end of the body.
BOOL InternetReadFile(HINTERNET url, void* buffer, DWORD toRead, DWORD* read);
// The text the server sent with the last extended error of the calling thread. Too small a
// buffer fails with ERROR_INSUFFICIENT_BUFFER and *length set to the room needed (with its NUL);
// with no text, succeeds with *length 0.
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length);
BOOL InternetCloseHandle(HINTERNET handle);

constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_ETAG = 54;
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;  // the header named by the buffer's text
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;

// A header of the final response of an open URL handle (the first of that name), or its status
// with HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER into a DWORD. Text comes without its NUL
// in *length; too small a buffer fails with ERROR_INSUFFICIENT_BUFFER and the room needed; a
// missing header fails with ERROR_HTTP_HEADER_NOT_FOUND.
BOOL HttpQueryInfoA(HINTERNET url, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index);

namespace inet {

// A flag that, once true, ends every wait of the handle's transfers within a quarter second with
// ERROR_INTERNET_OPERATION_CANCELLED. Set on a session, it goes to the URL handles opened on it
// after; null removes it.
BOOL SetCancelFlag(HINTERNET handle, std::shared_ptr<const std::atomic<bool>> flag);

// The outcome of fetching a whole document.
struct FetchResult {
    bool ok = false;
    DWORD error = 0;     // a code of the internet range when !ok
    std::string reason;  // its text when !ok
    std::string body;
    long status = 0;  // the HTTP status of the final answer when ok
};

// The most a fetched document may hold: a catalog of 100,000 games is about 33 MB.
constexpr std::size_t kDocumentLimit = 256u * 1024 * 1024;

// Fetches a whole http or https document on a session of its own with the given agent text and
// one-minute connect and receive time-outs, within 120 s overall. A body that grows past the
// document limit fails the fetch with ERROR_INTERNET_DOCUMENT_TOO_LARGE ("The document is larger
// than N bytes") once that many bytes have come, so an endless body can't exhaust memory.
FetchResult FetchDocument(const std::string& url, const std::string& agent);
// The same with a limit of its own in place of the document limit (a small file beside one).
FetchResult FetchDocument(const std::string& url, const std::string& agent, std::size_t limit);

// Sets the document limit (kDocumentLimit at start) and returns the one it replaces; for tests.
std::size_t SetDocumentLimit(std::size_t bytes);
// The document limit in force (for local documents too).
std::size_t DocumentLimit();

}  // namespace inet
}  // namespace tgm
