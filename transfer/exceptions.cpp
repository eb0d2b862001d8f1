/*
 * Builds exception messages from Windows error codes and exposes them through what(). FormatError
 * looks a code up only in the table that owns it, falling back to a numbered text.
 * CWinInetException chooses the table from the code itself, swaps in the server's response text
 * for an extended error, and logs the final message.
 */
#include "transfer/exceptions.h"

#include <vector>

#include "logging/logger.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"
#include "platform/inet/inet.h"

namespace tgm {
namespace {

bool InInternetRange(DWORD code) {
    return code >= ERROR_INTERNET_FIRST && code <= ERROR_INTERNET_LAST;
}

}  // namespace

CException::~CException() = default;

void CException::FormatError(DWORD code, ErrorTable table) {
    // Each table knows only its own codes: the internet service's texts are not the system's.
    std::string text;
    // The lookup runs only when the table and the code's range agree: an Internet code asked of
    // the Internet table, or any other code asked of the System table. A mismatch skips straight
    // to the numbered text.
    if ((table == ErrorTable::Internet) == InInternetRange(code)) text = SystemErrorText(code);
    if (text.empty())
        text = text::Format("Error number %ld.", static_cast<long>(static_cast<LONG>(code)));
    message = text;
}

const std::string& CException::Message() const {
    static const std::string none;
    // With no message, a reference to a static empty string is returned, so what() has valid text
    // to point at.
    return message ? *message : none;
}

const char* CException::what() const noexcept { return Message().c_str(); }

CWinInetException::CWinInetException(const std::string& url, DWORD code) : url(url) {
    FormatError(code, InInternetRange(code) ? ErrorTable::Internet : ErrorTable::System);
    if (code == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD error = 0;
        DWORD length = 0;
        // This call passes no buffer and only learns the length. The extra zeroed byte on the next
        // line leaves room for a terminator.
        InternetGetLastResponseInfoA(&error, nullptr, &length);
        std::vector<char> buffer(length + 1, '\0');
        // The server's text replaces the formatted one only when it is non-empty and the second
        // call succeeds.
        if (length > 0 && InternetGetLastResponseInfoA(&error, buffer.data(), &length))
            message = std::string(buffer.data(), length);
    }
    Logger().Error(Message());
}

}  // namespace tgm
