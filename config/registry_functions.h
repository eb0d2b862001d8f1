#pragma once
// The three registry helpers of the configuration layer. Each opens its key and closes it
// before returning; the hive (a predefined root key) comes last.

#include <string>

#include "platform/base/win_types.h"
#include "platform/registry/registry.h"

namespace tgm {

// Longest text the readers return: they query into a buffer of 1024 bytes with the NUL.
constexpr DWORD kRegistryStringBufferSize = 1024;

// The stored text up to its first NUL, or empty text on any failure: the key or value is
// missing, the value is not REG_SZ or REG_EXPAND_SZ (which is not expanded), its data is longer
// than 1024 bytes or does not end in a NUL.
std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName, HKEY hive);
// The stored REG_DWORD, or 0xFFFFFFFF on any failure (so a stored 0xFFFFFFFF looks missing).
DWORD ReadRegistryDword(const std::string& keyPath, const std::string& valueName, HKEY hive);
// Creates the key path (every missing key on it) and stores text as REG_SZ with its NUL.
// Returns the system error code of the first step that failed, else ERROR_SUCCESS.
LONG WriteRegistryString(const std::string& keyPath, const std::string& valueName,
                         const std::string& text, HKEY hive);

// Queries a string value of an open key into buffer (*size bytes in; bytes returned, NUL
// included, out). ERROR_INVALID_DATA (13) when the type is not REG_SZ or REG_EXPAND_SZ or the
// data does not end in a NUL; ERROR_MORE_DATA (234) with the needed size in *size when the
// buffer is too small; the registry's own code otherwise. Empty data reads as empty text.
LONG ReadStringValue(HKEY key, const char* valueName, char* buffer, DWORD* size);

}  // namespace tgm
