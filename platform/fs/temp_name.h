#pragma once
// Names for temporary files and folders by the platform's rule, the tick count that numbers
// them, and the execute permission a file needs before it can be run.

#include <string>

#include "platform/base/win_types.h"

namespace tgm {

// Milliseconds since the system started, wrapping at 2^32.
DWORD GetTickCount();

// Forms "<pathName>/<first three characters of prefix><low 16 bits of unique in upper-case
// hexadecimal>.tmp" in tempFileName and returns unique. Nothing is created. A zero
// unique number is refused (returns 0, ERROR_INVALID_PARAMETER).
UINT GetTempFileNameA(const std::string& pathName, const std::string& prefix, UINT unique,
                      std::string& tempFileName);

namespace fs {

// Adds execute permission for the file's owner (keeping every other bit); false with the last
// error set when the system refuses.
bool MakeExecutableForOwner(const std::string& path);

}  // namespace fs
}  // namespace tgm
