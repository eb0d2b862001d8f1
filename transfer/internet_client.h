#pragma once
// Downloads one URL into one local file, posting each chunk written as a window message.
//
// Download returns only when the whole body is in the file. A URL that can't be opened raises
// CWinInetException and posts nothing. Any later failure (the file can't be created or written,
// the body can't be read) posts the error notification, logs "Failed to download the file: <url>"
// and raises CDownloadError; the partial file stays on disk. The HTTP status is not examined: an
// error page is written like any body.
//
// One thread at a time may use a client; it may be created on one thread and used on others.

#include <string>

#include "platform/base/win_types.h"
#include "platform/inet/inet.h"
#include "platform/window/window.h"
#include "transfer/exceptions.h"

namespace tgm {

class CInternetClient {
public:
    // Opens the session with the agent text and one-minute connect, receive and send time-outs.
    explicit CInternetClient(const std::string& agent);
    virtual ~CInternetClient();
    CInternetClient(const CInternetClient&) = delete;
    CInternetClient& operator=(const CInternetClient&) = delete;

    // The message posted to the download's window when a download fails; none until set.
    void SetErrorNotification(UINT message, WPARAM wParam, LPARAM lParam);

    // Fetches url into path (created, or emptied when it exists). When window is not null, each
    // chunk written posts progressMessage with wParam = its size in bytes and lParam 0.
    void Download(const std::string& url, const std::string& path, HWND window,
                  UINT progressMessage);

private:
    HINTERNET session = nullptr;
    UINT errorMessage = 0;
    LPARAM errorLParam = 0;
    WPARAM errorWParam = 0;
};

}  // namespace tgm
