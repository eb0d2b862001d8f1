/*
 * Turns registry error codes into sentences that name the hive file, and reads the store for the
 * host. StoreProblem asks registry::CheckReadable about the hive of root and passes any code but
 * ERROR_SUCCESS, with registry::HiveFilePath, to StoreError as a read. StoreText opens a key and
 * returns a string value, empty on any failure.
 */
#include "host/store_error.h"

#include <unistd.h>

#include "platform/base/last_error.h"
#include "platform/registry/registry_admin.h"
#include "platform/registry/unique_key.h"

namespace tgm::host {

std::string StoreError(LONG code, const std::string& hiveFile, StoreAccess access) {
    const bool reading = access == StoreAccess::Read;
    switch (code) {
        case ERROR_ACCESS_DENIED:
            return "Access is denied: the hive file " + hiveFile + " may not be " +
                   (reading ? "read" : "written") + " by this user.";
        case ERROR_CANTOPEN:
            return "The hive file " + hiveFile + " can't be opened" +
                   (::access(hiveFile.c_str(), R_OK) != 0 ? ": this user may not read it." : ".");
        case ERROR_BADDB:
            return "The hive file " + hiveFile +
                   " is damaged or is not a registry hive; it was left unchanged.";
        case ERROR_FILE_NOT_FOUND:
            return "The system was unable to find the specified registry key or value.";
        case ERROR_BAD_PATHNAME:
            return "The key path has an empty name in it.";
        case ERROR_INVALID_PARAMETER:
            return "A key name is longer than 255 characters.";
        default: {
            std::string reason = SystemErrorText(static_cast<DWORD>(code));
            return "registry error " + std::to_string(code) +
                   (reason.empty() ? "" : " (" + reason + ")") + " on the hive file " + hiveFile +
                   ".";
        }
    }
}

std::optional<std::string> StoreProblem(HKEY root) {
    LONG r = registry::CheckReadable(root);
    if (r == ERROR_SUCCESS) return std::nullopt;
    return StoreError(r, registry::HiveFilePath(root), StoreAccess::Read);
}

std::string StoreText(HKEY root, const std::string& key, const char* name) {
    registry::UniqueKey k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.put()) != ERROR_SUCCESS) return {};
    DWORD type = 0, size = 0;
    std::string value;
    // The first query, with no buffer, only reports type and byte size; other types or a size of
    // zero leave the result empty.
    if (RegQueryValueExA(k.get(), name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        value.resize(size);
        if (RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &size) == ERROR_SUCCESS) {
            value.resize(size);
            // The bytes returned may end in a NUL or hold one inside; cutting at the first NUL
            // keeps the text, so "abc" stored as 4 bytes with its NUL gives "abc".
            if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
        } else {
            value.clear();
        }
    }
    return value;
}

}  // namespace tgm::host
