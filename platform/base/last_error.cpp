/*
 * Keeps a per-thread last error code and turns error codes into text. ErrorFromErrno maps errno
 * values to Windows-style codes through kErrnoCodes. SystemErrorText first asks any provider
 * registered for the code's range, then walks the same table backwards and falls back to
 * strerror_r. The provider list is shared by all threads and guarded by one mutex that is never
 * destroyed.
 */
#include "platform/base/last_error.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace tgm {
namespace {

// Each thread starts at 0 (ERROR_SUCCESS) and sees only its own writes.
thread_local DWORD t_lastError = 0;

struct ProviderRange {
    DWORD first;
    DWORD last;
    // Answers codes from first to last, both inclusive.
    ErrorTextProvider provider;
};

// Never destroyed: a thread that is still at work while the process exits (a page's control
// loading its catalog) may still ask for an error's text.
std::mutex& ProvidersMutex() {
    static auto* const m = new std::mutex;
    return *m;
}

std::vector<ProviderRange>& Providers() {
    static auto* const v = new std::vector<ProviderRange>;
    return *v;
}

struct ErrnoCode {
    int errnoValue;
    DWORD code;
};

// Several errno values share one code, so the reverse lookup in SystemErrorText takes the first
// match: 112 (ERROR_DISK_FULL) turns back into ENOSPC.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},     {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},      {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY}, {EINVAL, ERROR_INVALID_PARAMETER},
    {ENOSPC, ERROR_DISK_FULL},         {EFBIG, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},         {EEXIST, ERROR_ALREADY_EXISTS},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},   {ENAMETOOLONG, ERROR_BAD_PATHNAME},
    {EIO, ERROR_WRITE_FAULT},
};

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD code) { t_lastError = code; }

DWORD ErrorFromErrno(int errnoValue) {
    for (const auto& e : kErrnoCodes)
        if (e.errnoValue == errnoValue) return e.code;
    // An errno value absent from the table keeps its own number.
    return static_cast<DWORD>(errnoValue);
}

void RegisterErrorTextProvider(DWORD firstCode, DWORD lastCode, ErrorTextProvider provider) {
    std::lock_guard lock(ProvidersMutex());
    Providers().push_back({firstCode, lastCode, provider});
}

std::string SystemErrorText(DWORD code) {
    {
        std::lock_guard lock(ProvidersMutex());
        for (const auto& p : Providers()) {
            // The first registered range holding the code wins even when its provider answers
            // false; that gives empty text, not the strerror fallback.
            if (code >= p.first && code <= p.last) {
                std::string text;
                return p.provider(code, text) ? text : std::string();
            }
        }
    }
    int errnoValue = static_cast<int>(code);
    for (const auto& e : kErrnoCodes) {
        if (e.code == code) {
            errnoValue = e.errnoValue;
            break;
        }
    }
    // Values outside 1 to 4095 give empty text without asking the C library.
    if (errnoValue <= 0 || errnoValue > 4095) return {};
    char buffer[256];
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);  // GNU variant
    // The GNU strerror_r may return a static string instead of buffer; text starting with "Unknown
    // error" counts as no text.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
}

}  // namespace tgm
