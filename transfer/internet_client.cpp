#include "transfer/internet_client.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/env.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/file_io.h"
#include "platform/fs/kept_files.h"
#include "platform/fs/staging.h"

namespace tgm {
namespace {

constexpr DWORD kTimeoutMs = 60000;
constexpr DWORD kOpenFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_PRAGMA_NOCACHE;

void SetTimeouts(HINTERNET handle) {
    const DWORD ms = kTimeoutMs;
    InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
}

// Failures of the connection that a later request may get past.
bool Retriable(DWORD code) {
    switch (code) {
        case ERROR_INTERNET_TIMEOUT:
        case ERROR_INTERNET_CONNECTION_ABORTED:
        case ERROR_INTERNET_CONNECTION_RESET:
        case ERROR_INTERNET_CANNOT_CONNECT:
        case ERROR_HTTP_INVALID_SERVER_RESPONSE:
            return true;
        default:
            return false;
    }
}

std::string Header(HINTERNET handle, DWORD level) {
    char value[1024];
    DWORD length = sizeof value;
    if (!HttpQueryInfoA(handle, level, value, &length, nullptr)) return {};
    return std::string(value, length);
}

std::string CustomHeader(HINTERNET handle, const char* name) {
    char value[1024];
    std::snprintf(value, sizeof value, "%s", name);
    DWORD length = sizeof value;
    if (!HttpQueryInfoA(handle, HTTP_QUERY_CUSTOM, value, &length, nullptr)) return {};
    return std::string(value, length);
}

DWORD Status(HINTERNET handle) {
    DWORD status = 0;
    DWORD length = sizeof status;
    HttpQueryInfoA(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                   nullptr);
    return status;
}

// "404 Not Found": the status with its usual phrase, for people.
std::string StatusText(DWORD status) {
    static constexpr std::pair<DWORD, const char*> kPhrases[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {410, "Gone"},
        {416, "Range Not Satisfiable"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"}};
    std::string text = std::to_string(status);
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) text += std::string(" ") + phrase;
    return text;
}

// The first byte of a Content-Range "bytes FIRST-LAST/TOTAL", or -1.
long long RangeStart(const std::string& contentRange) {
    if (contentRange.compare(0, 6, "bytes ") != 0) return -1;
    char* end = nullptr;
    const long long first = std::strtoll(contentRange.c_str() + 6, &end, 10);
    return end != nullptr && *end == '-' ? first : -1;
}

// The length of an unsatisfied range's Content-Range "bytes */TOTAL", or -1.
long long UnsatisfiedRangeTotal(const std::string& contentRange) {
    if (contentRange.compare(0, 8, "bytes */") != 0) return -1;
    const char* digits = contentRange.c_str() + 8;
    if (*digits < '0' || *digits > '9') return -1;
    char* end = nullptr;
    const long long total = std::strtoll(digits, &end, 10);
    return end != nullptr && *end == '\0' ? total : -1;
}

// The length of the whole file an answer is part of, when it says: the total of a 206's
// Content-Range, else the Content-Length.
std::optional<std::uint64_t> FileLength(HINTERNET handle, DWORD status) {
    std::string digits = CustomHeader(handle, status == 206 ? "Content-Range" : "Content-Length");
    if (status == 206) {
        const std::size_t slash = digits.rfind('/');
        digits = slash == std::string::npos ? std::string() : digits.substr(slash + 1);
    }
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(digits.c_str(), nullptr, 10);
}

// A weak validator can't tell that a range continues the same bytes, so it is never If-Range.
bool IsWeakETag(const std::string& etag) { return etag.compare(0, 2, "W/") == 0; }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class UrlHandle {
  public:
    explicit UrlHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~UrlHandle() { Reset(); }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
    void Reset(HINTERNET handle = nullptr) {
        if (handle_) InternetCloseHandle(handle_);
        handle_ = handle;
    }
    HINTERNET get() const { return handle_; }

  private:
    HINTERNET handle_;
};

// One download from its first request to its end.
class Transfer {
  public:
    Transfer(HINTERNET session, const std::string& url, const std::string& path, HWND window,
             UINT progressMessage, const DownloadOptions& options)
        : session_(session),
          url_(url),
          path_(path),
          window_(window),
          progressMessage_(progressMessage),
          options_(options),
          validatorPath_(path + ".validator") {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // However the download ends, the file holds no more disk than its bytes.
    ~Transfer() { Release(); }

    // What an earlier run left, when continuing. Before the first request.
    void TakeUpFile() {
        if (!options_.continueFile) return;
        OpenFile();
        // With a digest to decide, the length may be stale: the server says whether it is whole.
        if (options_.expectedLength && written_ == *options_.expectedLength &&
            !options_.digestChecks) {
            // All there: the run that fetched it ended before it could move it on.
            complete_ = true;
            Report();
        } else if (written_ > 0) {
            validator_ = ReadValidator();
            if (validator_.empty()) Restart();  // nothing to tell a changed file by
        }
    }

    // The first request; a failure to open raises CWinInetException, as no byte has come.
    void OpenFirst() {
        if (complete_) return;
        HINTERNET handle = Open();
        if (handle == nullptr) {
            DWORD error = GetLastError();
            Logger().Debug("InternetOpenUrl() Failed.");
            throw CWinInetException(url_, error);
        }
        request_.Reset(handle);
    }

    // The rest; raises on failure, leaving the file unless discardFile().
    void Complete() {
        if (!file_.valid()) OpenFile();
        for (int retries = complete_ ? CInternetClient::kMaxRetries + 1 : 0;
             retries <= CInternetClient::kMaxRetries; ++retries) {
            const DWORD failure = request_.get() ? Receive() : GetLastError();
            if (failure == 0) break;
            // A connection that took the file further than any before starts the count again:
            // a long download (under a low cap) may outlast several connections.
            if (written_ > furthest_) {
                furthest_ = written_;
                retries = 0;
            }
            const bool resumable = Retriable(failure) && (written_ > 0 || retries > 0);
            if (resumable && retries == CInternetClient::kMaxRetries) LogGaveUp(failure);
            if (!resumable || retries == CInternetClient::kMaxRetries)
                throw CWinInetException(url_, failure);
            BackOff(failure, retries);
            request_.Reset(Open());
        }
        request_.Reset();
        CheckLength();
        Release();
        if (options_.continueFile) fs::DeleteFile(validatorPath_);
    }

    bool DiscardFile() const { return discardFile_; }
    void Discard() {
        Release();
        fs::DeleteRegularFile(path_);
        if (options_.continueFile) fs::DeleteRegularFile(validatorPath_);
    }

    // Closes the file, giving back the space reserved past its bytes.
    void Release() {
        if (!file_.valid()) return;
        if (reserved_) fs::ReleaseReservedSpace(file_.get());
        file_.reset();
    }

  private:
    // A body of a length other than the expected one: with a digest to decide, the catalog's
    // length is stale; without, a shorter body is not the file (a longer one failed already).
    void CheckLength() {
        if (!options_.expectedLength || written_ == *options_.expectedLength) return;
        const auto expected = static_cast<unsigned long long>(*options_.expectedLength);
        const auto sent = static_cast<unsigned long long>(written_);
        if (options_.digestChecks) {
            Logger().Warn(
                text::Format("The catalog's Length for %s is %llu bytes; the server sent %llu.",
                             url_.c_str(), expected, sent));
            return;
        }
        Logger().Error(
            text::Format("The server sent %llu bytes of the %llu expected.", sent, expected));
        throw CException("Shorter than expected");
    }

    void OpenFile() {
        file_ = options_.continueFile ? fs::OpenForContinuing(path_, 0600, written_)
                                      : fs::CreateForWriting(path_);
        if (!file_.valid()) throw CException("Unable to create a file for writing");
        if (options_.expectedLength && options_.reserveSpace) Reserve();
    }

    void Reserve() {
        const std::uint64_t expected = *options_.expectedLength;
        if (written_ >= expected) return;
        std::uint64_t free = 0;
        switch (fs::ReserveSpace(file_.get(), written_, expected - written_, free)) {
            case fs::Reservation::Reserved:
                reserved_ = true;
                return;
            case fs::Reservation::Failed:
                return;  // no worse than not asking: a full disk fails the write
            case fs::Reservation::NoSpace:
                break;
        }
        Logger().Error(text::Format(
            "Not enough disk space in %s: %llu bytes needed, %llu bytes free.",
            FolderOf(path_).c_str(), static_cast<unsigned long long>(expected - written_),
            static_cast<unsigned long long>(free)));
        discardFile_ = true;
        throw CException("Not enough disk space");
    }

    HINTERNET Open() {
        if (written_ > 0 && validator_.empty()) Restart();  // nothing to tell a changed file by
        std::string headers;
        if (written_ > 0)
            headers = text::Format("Range: bytes=%llu-\r\nIf-Range: %s\r\n",
                                   static_cast<unsigned long long>(written_), validator_.c_str());
        askedFrom_ = written_;
        HINTERNET handle =
            InternetOpenUrlA(session_, url_.c_str(), headers.empty() ? nullptr : headers.c_str(),
                             static_cast<DWORD>(-1), kOpenFlags, 0);
        if (handle != nullptr) SetTimeouts(handle);
        return handle;
    }

    // Takes the answer of the open request to its end: 0, or the failure of the connection.
    DWORD Receive() {
        HINTERNET handle = request_.get();
        const DWORD status = Status(handle);
        if (status == 416 && askedFrom_ > 0) {
            const long long total = UnsatisfiedRangeTotal(CustomHeader(handle, "Content-Range"));
            if (total == static_cast<long long>(askedFrom_)) {
                Report();
                return 0;  // what we hold is the whole file: the digest check decides on it
            }
            // What we hold is no beginning of the server's file: it comes again from its start.
            Logger().Warn(text::Format(
                "The server's file at %s is not a continuation of the %llu bytes kept; "
                "downloading it again from the start.",
                url_.c_str(), static_cast<unsigned long long>(askedFrom_)));
            Restart();
            request_.Reset(Open());
            if (request_.get() == nullptr) return GetLastError();
            return Receive();
        }
        if (status == 206 && askedFrom_ > 0) {
            if (RangeStart(CustomHeader(handle, "Content-Range")) !=
                static_cast<long long>(askedFrom_)) {
                Restart();
                return ERROR_HTTP_INVALID_SERVER_RESPONSE;
            }
        } else if (status >= 200 && status <= 299 && status != 206) {
            if (written_ > 0) Restart();  // the whole file again: it changed, or no ranges here
            validator_ = Header(handle, HTTP_QUERY_ETAG);
            if (validator_.empty() || IsWeakETag(validator_))
                validator_ = Header(handle, HTTP_QUERY_LAST_MODIFIED);
            if (options_.continueFile) WriteValidator();
        } else if (status != 0) {
            Logger().Error(text::Format("The server answered %s for %s", StatusText(status).c_str(),
                                        EscapeForLog(url_).c_str()));
            throw CException(text::Format("HTTP status %lu", static_cast<unsigned long>(status)));
        }
        if (const auto length = FileLength(handle, status)) serverLength_ = length;
        Report();

        DWORD read = 0;
        do {
            DWORD available = 0;
            if (!InternetQueryDataAvailable(handle, &available, 0, 0)) {
                Logger().Debug("InternetQueryDataAvailable() Failed.");
                return GetLastError();
            }
            auto buffer = std::make_unique_for_overwrite<char[]>(available);
            read = 0;
            if (!InternetReadFile(handle, buffer.get(), available, &read)) {
                Logger().Debug("InternetReadFile() Failed.");
                return GetLastError();
            }
            if (read == 0) break;
            if (options_.expectedLength && !options_.digestChecks &&
                written_ + read > *options_.expectedLength) {
                Logger().Error(
                    text::Format("The server sent more than the %llu bytes expected.",
                                 static_cast<unsigned long long>(*options_.expectedLength)));
                discardFile_ = true;
                throw CException("Longer than expected");
            }
            // A chunk that can't be written whole fails the download: success would leave a
            // truncated installer behind. What was written goes too, to give the space back.
            if (!fs::Write(file_.get(), buffer.get(), read)) {
                Logger().Debug("WriteFile() Failed.");
                discardFile_ = true;
                throw CException(SystemErrorText(GetLastError()));
            }
            written_ += read;
            Report();
        } while (read > 0);
        return 0;
    }

    // Progress never goes back: only bytes past the count already reported are posted.
    void Report() {
        if (written_ <= reported_) return;
        if (window_)
            PostMessageA(window_, progressMessage_, static_cast<WPARAM>(written_ - reported_), 0);
        reported_ = written_;
    }

    void Restart() {
        if (!fs::Truncate(file_.get())) throw CException(SystemErrorText(GetLastError()));
        written_ = 0;
        validator_.clear();
        if (options_.expectedLength && options_.reserveSpace) Reserve();
    }

    void BackOff(DWORD failure, int retries) {
        const std::chrono::milliseconds wait =
            env_->Capped(std::chrono::milliseconds(options_.firstBackOffMs) * (1 << retries));
        Logger().Warn(
            text::Format("Download of %s interrupted at byte %llu (%s); retry %d of %d in %lld ms.",
                         url_.c_str(), static_cast<unsigned long long>(written_),
                         SystemErrorText(failure).c_str(), retries + 1,
                         CInternetClient::kMaxRetries, static_cast<long long>(wait.count())));
        request_.Reset();
        if (!env_->SleepFor(wait, options_.cancel.get()))
            throw CWinInetException(url_, ERROR_INTERNET_OPERATION_CANCELLED);
    }

    // The cause a person is told: how far the file came before the connection gave out.
    // A stall (bytes too few for too long) is told apart from a connection that ended.
    void LogGaveUp(DWORD failure) const {
        const std::uint64_t total =
            serverLength_ ? *serverLength_ : options_.expectedLength.value_or(0);
        const std::string of =
            total > 0 ? text::Format(" of %llu", static_cast<unsigned long long>(total)) : "";
        Logger().Error(text::Format("The connection %s at %llu%s bytes; %d tries failed",
                                    failure == ERROR_INTERNET_TIMEOUT ? "stalled" : "dropped",
                                    static_cast<unsigned long long>(written_), of.c_str(),
                                    CInternetClient::kMaxRetries));
    }

    std::string ReadValidator() {
        char value[1024];
        std::size_t got = 0;
        {
            const UniqueFd in = fs::OpenForReadingNoLink(validatorPath_);
            if (!in.valid()) return {};
            fs::Read(in.get(), value, sizeof value, got);
        }
        std::string text(value, got);
        if (IsWeakETag(text)) return {};
        return text.find_first_of("\r\n") == std::string::npos ? text : std::string();
    }

    void WriteValidator() {
        if (validator_.empty()) {
            fs::DeleteFile(validatorPath_);
            return;
        }
        const UniqueFd out = fs::CreateForWritingNoLink(validatorPath_, 0600);
        if (!out.valid()) return;  // the next run then starts again from zero
        fs::Write(out.get(), validator_.data(), validator_.size());
    }

    HINTERNET session_;
    const std::string& url_;
    const std::string& path_;
    HWND window_;
    UINT progressMessage_;
    const DownloadOptions& options_;
    const std::string validatorPath_;
    // What the back-offs are measured on, for the whole download.
    const std::shared_ptr<Env> env_ = Env::Current();
    UrlHandle request_;
    UniqueFd file_;
    std::uint64_t written_ = 0;
    std::uint64_t reported_ = 0;
    std::uint64_t askedFrom_ = 0;
    std::uint64_t furthest_ = 0;
    std::string validator_;
    std::optional<std::uint64_t> serverLength_;  // as the latest answer that said it
    bool discardFile_ = false;
    bool complete_ = false;
    bool reserved_ = false;
};

}  // namespace

CInternetClient::CInternetClient(const std::string& agent) {
    // A failed open is not checked here: the first Download then fails to open its URL.
    session = InternetOpenA(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    SetTimeouts(nullptr);
    if (session) SetTimeouts(session);
}

CInternetClient::~CInternetClient() {
    if (session) InternetCloseHandle(session);
}

void CInternetClient::SetErrorNotification(UINT message, WPARAM wParam, LPARAM lParam) {
    errorMessage = message;
    errorWParam = wParam;
    errorLParam = lParam;
}

void CInternetClient::Download(const std::string& url, const std::string& path, HWND window,
                               UINT progressMessage) {
    Download(url, path, window, progressMessage, DownloadOptions{});
}

void CInternetClient::Download(const std::string& url, const std::string& path, HWND window,
                               UINT progressMessage, const DownloadOptions& options) {
    if (session) {
        const DWORD rate = options.maxRate;
        InternetSetOptionA(session, INTERNET_OPTION_MAX_RECEIVE_RATE, &rate, sizeof rate);
        inet::SetCancelFlag(session, options.cancel);
    }
    Transfer transfer(session, url, path, window, progressMessage, options);
    auto fail = [&] {
        transfer.Release();
        if (transfer.DiscardFile()) transfer.Discard();
        // A cancel is the caller's own doing: the caller reports it once its clean-up is done.
        if (errorMessage != 0 && (!options.cancel || !options.cancel->load()))
            PostMessageA(window, errorMessage, errorWParam, errorLParam);
        std::string message = text::Format("Failed to download the file: %s", url.c_str());
        Logger().Error(EscapeForLog(message));
        throw CDownloadError(message);
    };
    try {
        transfer.TakeUpFile();
    } catch (...) {
        fail();
    }
    transfer.OpenFirst();
    try {
        transfer.Complete();
    } catch (...) {
        fail();
    }
}

}  // namespace tgm
