#pragma once
// Registry operations beyond the platform's key-by-key calls, for tools that administer the
// store (the `tgm reg` command, benchmarks): whole-tree deletion and batches of changes applied
// atomically. Every operation may be called from any thread; results are system error codes.

#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace tgm::registry {

// The file holding the hive of a predefined key as the store would open it now
// (HKEY_CLASSES_ROOT lies in HKEY_LOCAL_MACHINE's file). Empty for any other key.
std::string HiveFilePath(HKEY root);

// Whether the hive holding root can be read now: ERROR_SUCCESS (also when it has no file yet),
// else why not (ERROR_BADDB for a damaged file, ERROR_ACCESS_DENIED or ERROR_CANTOPEN for one
// this user may not read).
LONG CheckReadable(HKEY root);

struct Change {
    enum class Kind {
        CreateKey,    // root\keyPath, with every missing key on the path
        SetValue,     // creates the key first when missing
        DeleteValue,  // a missing key or value is not an error
        DeleteTree,   // the key and everything below it; a missing key is not an error
    };
    Kind kind = Kind::CreateKey;
    HKEY root = HKEY_LOCAL_MACHINE;  // a predefined key
    std::string keyPath;             // "\"-separated, as for RegCreateKeyExA
    std::string valueName;           // empty: the default value
    DWORD type = REG_NONE;
    std::string data;  // exact bytes
};

// Applies the changes in order, in one transaction per hive file: a failure leaves that file as
// it was. Every file's write permission is checked before any file is changed. On failure
// *failedFile (may be null) names the hive file concerned.
LONG Apply(const std::vector<Change>& changes, std::string* failedFile = nullptr);

}  // namespace tgm::registry
