#pragma once
// Downloads one URL into one local file, posting each chunk written as a window message.
//
// Download returns only when the whole body is in the file. A URL that can't be opened raises
// CWinInetException and posts nothing. Any later failure (an answer outside 2xx, the file can't
// be created or written, the body can't be read) posts the error notification, logs "Failed to
// download the file: <url>" and raises CDownloadError; the partial file stays on disk, except
// where it can't be of use (a body longer than the expected length, no room for it, a failed
// write).
//
// A connection that drops or stalls after some bytes were written is taken up again with a
// Range request from the bytes on disk, at most five times in a row without getting further than
// before, with growing pauses; when the last of them fails too, an Error line says where it gave
// out ("The connection dropped at N of M bytes; 5 tries failed", or "stalled"). The first answer's
// validator (a strong ETag, else Last-Modified) goes along as If-Range, so a file that changed
// meanwhile comes again from its start instead of being spliced; with neither, the download starts
// again from zero. A continued file that is already whole (the server answers 416 with the length
// we hold) is complete; one the server's file can't continue (416 with another length) starts again
// from zero. Progress never goes back: bytes fetched again after a restart are reported only past
// the count already reported.
//
// A continued file and its validator are opened without following links.
//
// One thread at a time may use a client; it may be created on one thread and used on others.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/win_types.h"
#include "platform/inet/inet.h"
#include "platform/window/window.h"
#include "transfer/exceptions.h"

namespace tgm {

// What a download may know beyond its URL and file.
struct DownloadOptions {
    // The length the body should have; its space is reserved before the first byte is written
    // and given back, past the bytes that came, when the download ends in any way. Without a
    // digest to check the file, it bounds the body: a longer one fails at its first extra byte,
    // a shorter one fails at its end.
    std::optional<std::uint64_t> expectedLength;
    // A digest checks the file once downloaded, and decides: a body of another length than the
    // expected one is kept, with a warning naming the stale length.
    bool digestChecks = false;
    // Continue what the file already holds (from an earlier run); its validator is kept beside
    // it in "<file>.validator" until the download completes.
    bool continueFile = false;
    // Off only to measure what the reservation costs.
    bool reserveSpace = true;
    // Bytes per second (0: no cap).
    DWORD maxRate = 0;
    // The pause before the first retry, doubled before each next one (capped as time-outs are,
    // and measured on the Env: platform/base/env.h); a benchmark sets 0 to compare the transfer
    // alone.
    DWORD firstBackOffMs = 1000;
    // Once true, the download stops within a quarter second and fails without posting the
    // error notification.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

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
    void Download(const std::string& url, const std::string& path, HWND window,
                  UINT progressMessage, const DownloadOptions& options);

    // Retries after a dropped or stalled connection.
    static constexpr int kMaxRetries = 5;

  private:
    HINTERNET session = nullptr;
    UINT errorMessage = 0;
    LPARAM errorLParam = 0;
    WPARAM errorWParam = 0;
};

}  // namespace tgm
