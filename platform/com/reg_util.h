#pragma once
// Registry helpers of this library's registration code (not a public header).

#include <string>

#include "platform/registry/registry.h"

namespace tgm::com::detail {

// Creates root\keyPath and sets its value name (null: the default value) to text (REG_SZ).
LONG WriteRegString(HKEY root, const std::string& keyPath, const char* name,
                    const std::string& text);
// Creates root\keyPath.
LONG CreateRegKey(HKEY root, const std::string& keyPath);
// Reads a REG_SZ value; false when the key or value is missing or not text.
bool ReadRegString(HKEY root, const std::string& keyPath, const char* name, std::string* text);
bool RegKeyExists(HKEY root, const std::string& keyPath);
// True when root\keyPath has no subkeys (or does not exist).
bool RegKeyHasNoSubkeys(HKEY root, const std::string& keyPath);

}  // namespace tgm::com::detail
