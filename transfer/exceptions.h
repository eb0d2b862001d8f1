#pragma once
// The exceptions the download client raises.
//
// CException carries a message (or none); CWinInetException adds the URL whose download
// failed and takes its message from the code of the failed internet call. CDownloadError is the
// plain text exception raised by a download's own guard, holding "Failed to download the file:
// <url>". All three derive from std::exception, so a worker's catch-all sees each of them;
// what() is the message (empty text when there is none).

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/base/win_types.h"

namespace tgm {

class CException : public std::exception {
  public:
    // Where FormatError looks a code up: the system's table, or the internet service's own.
    enum class ErrorTable { System, Internet };

    CException() = default;
    explicit CException(const std::string& text) : message(text) {}
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    virtual ~CException();

    // Replaces the message by the text of `code` from `table`, or by "Error number %ld." when
    // the table has no text for it.
    virtual void FormatError(DWORD code, ErrorTable table);

    bool HasMessage() const { return message.has_value(); }
    const std::string& Message() const;
    const char* what() const noexcept override;

  protected:
    std::optional<std::string> message;
};

class CWinInetException : public CException {
  public:
    // Takes the text of `code` (the server's response text for an extended error) and logs it
    // at Error level.
    CWinInetException(const std::string& url, DWORD code);

    const std::string& Url() const { return url; }

  private:
    std::string url;
};

class CDownloadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tgm
