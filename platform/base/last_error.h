#pragma once
// The calling thread's last error, and the system's text for an error code.

#include <string>

#include "platform/base/win_types.h"

namespace tgm {

// Each thread has its own value; platform operations that fail set it.
DWORD GetLastError();
void SetLastError(DWORD code);

// Translates an errno value into the system error code above (ENOENT -> 2, EACCES -> 5, ...);
// a value with no counterpart is kept as it is.
DWORD ErrorFromErrno(int errnoValue);

// The system's text for a code, or empty text when it has none. Codes of the internet range
// (12000 to 12174) take their texts from platform/inet; every other code the C library's
// strerror text of the matching errno value.
std::string SystemErrorText(DWORD code);

// Lets a service that owns a range of codes supply their texts (platform/inet registers its own).
using ErrorTextProvider = bool (*)(DWORD code, std::string& text);
void RegisterErrorTextProvider(DWORD firstCode, DWORD lastCode, ErrorTextProvider provider);

}  // namespace tgm
