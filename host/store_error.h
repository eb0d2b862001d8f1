#pragma once
// The registry store's errors in words that name the hive file and what is wrong with it, so
// that a store that can't be read is never taken for a setting that is not there.

#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace tgm::host {

enum class StoreAccess { Read, Write };

// What a registry error code on the hive file means, naming the file.
std::string StoreError(LONG code, const std::string& hiveFile, StoreAccess access);

// Why the hive holding `root` can't be read, naming its file; nullopt when it can be read (or
// has no file yet).
std::optional<std::string> StoreProblem(HKEY root);

// A REG_SZ or REG_EXPAND_SZ value as text; empty when missing, of another type or unreadable.
std::string StoreText(HKEY root, const std::string& key, const char* name);

}  // namespace tgm::host
