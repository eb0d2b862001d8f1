#include "transfer/internet_client.h"

#include <memory>

#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/fs/file_io.h"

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
    HINTERNET handle = InternetOpenUrlA(session, url.c_str(), nullptr, 0, kOpenFlags, 0);
    if (handle == nullptr) {
        DWORD error = GetLastError();
        Logger().Debug("InternetOpenUrl() Failed.");
        throw CWinInetException(url, error);
    }
    SetTimeouts(handle);

    fs::FileHandle file = fs::kNoFile;
    try {
        file = fs::CreateForWriting(path);
        if (file == fs::kNoFile) throw CException("Unable to create a file for writing");
        DWORD read = 0;
        do {
            DWORD available = 0;
            if (!InternetQueryDataAvailable(handle, &available, 0, 0)) {
                DWORD error = GetLastError();
                Logger().Debug("InternetQueryDataAvailable() Failed.");
                throw CWinInetException(url, error);
            }
            auto buffer = std::make_unique_for_overwrite<char[]>(available);
            read = 0;
            BOOL ok = InternetReadFile(handle, buffer.get(), available, &read);
            DWORD error = ok ? 0 : GetLastError();
            if (ok && read > 0) {
                // A chunk that can't be written whole fails the download: success would leave
                // a truncated installer behind.
                if (!fs::Write(file, buffer.get(), read)) {
                    Logger().Debug("WriteFile() Failed.");
                    throw CException(SystemErrorText(GetLastError()));
                }
                if (window) PostMessageA(window, progressMessage, read, 0);
            }
            buffer.reset();
            if (!ok) {
                Logger().Debug("InternetReadFile() Failed.");
                throw CWinInetException(url, error);
            }
        } while (read > 0);
        fs::Close(file);
        InternetCloseHandle(handle);
    } catch (...) {
        fs::Close(file);
        if (errorMessage != 0) PostMessageA(window, errorMessage, errorWParam, errorLParam);
        std::string message = text::Format("Failed to download the file: %s", url.c_str());
        Logger().Error(EscapeForLog(message));
        InternetCloseHandle(handle);
        throw CDownloadError(message);
    }
}

}  // namespace tgm
