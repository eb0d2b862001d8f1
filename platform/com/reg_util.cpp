/*
 * Thin wrappers over the registry API for the registration code. Each function opens its own key
 * into a UniqueKey that closes it when the function returns. Failures come back as registry error
 * codes, or as false from the functions that answer a bool. DeleteRegistryTree removes a key
 * depth-first, children before their parent.
 */
#include "platform/com/reg_util.h"

#include <vector>

#include "platform/com/registration.h"
#include "platform/registry/unique_key.h"

namespace tgm::com {
namespace detail {

// Succeeds as well when the key already exists; the key is only closed, with nothing written to
// it.
LONG CreateRegKey(HKEY root, const std::string& keyPath) {
    registry::UniqueKey key;
    return RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           nullptr, key.put(), nullptr);
}

LONG WriteRegString(HKEY root, const std::string& keyPath, const char* name,
                    const std::string& text) {
    registry::UniqueKey key;
    LONG rc = RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The size counts the terminating null, so "abc" is stored as 4 bytes.
    return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

bool ReadRegString(HKEY root, const std::string& keyPath, const char* name, std::string* text) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
    // Most values fit the first buffer; a longer one is read again at its size.
    std::vector<BYTE> data(512);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = RegQueryValueExA(key.get(), name, nullptr, &type, data.data(), &size);
    // When the buffer was too small, size now holds the bytes the value needs, and the second
    // query reads it at that size.
    if (rc == ERROR_MORE_DATA) {
        data.resize(size);
        rc = RegQueryValueExA(key.get(), name, nullptr, &type, data.data(), &size);
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // After success, size is the number of bytes actually stored; the trailing nulls are stripped,
    // so a stored "abc\0" of 4 bytes gives "abc".
    std::string value(reinterpret_cast<const char*>(data.data()), size);
    while (!value.empty() && value.back() == '\0') value.pop_back();
    *text = value;
    return true;
}

bool RegKeyExists(HKEY root, const std::string& keyPath) {
    registry::UniqueKey key;
    return RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

bool RegKeyHasNoSubkeys(HKEY root, const std::string& keyPath) {
    registry::UniqueKey key;
    // A key that cannot be opened counts as having no subkeys; a failed count query answers false.
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return true;
    DWORD subKeys = 0;
    LONG rc = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS && subKeys == 0;
}

}  // namespace detail

// Deletes subKey and everything below it, depth-first, because the children must be gone before
// RegDeleteKeyA can remove their parent.
LONG DeleteRegistryTree(HKEY root, const char* subKey) {
    registry::UniqueKey key;
    LONG rc = RegOpenKeyExA(root, subKey, 0, KEY_READ | KEY_WRITE, key.put());
    if (rc != ERROR_SUCCESS) return rc;
    // Collect the names first: deleting while enumerating would shift the indexes.
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        // A key name has at most 255 characters plus its null; length goes in as the buffer size
        // and comes back as the name's length.
        char name[256];
        DWORD length = sizeof name;
        rc = RegEnumKeyExA(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return rc;
        children.emplace_back(name, length);
    }
    key.reset();  // the key itself is deleted last
    // An empty or null subKey means root itself, so the child paths get no leading backslash;
    // subKey "A" with child "B" gives "A\B".
    std::string prefix = subKey && *subKey ? std::string(subKey) + "\\" : std::string();
    for (const std::string& child : children) {
        rc = DeleteRegistryTree(root, (prefix + child).c_str());
        // A child that has already disappeared does not stop the deletion.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    return RegDeleteKeyA(root, subKey);
}

}  // namespace tgm::com
