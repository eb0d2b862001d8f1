#include "platform/com/reg_util.h"

#include <vector>

#include "platform/com/registration.h"

namespace tgm::com {
namespace detail {

LONG CreateRegKey(HKEY root, const std::string& keyPath) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc;
}

LONG WriteRegString(HKEY root, const std::string& keyPath, const char* name,
                    const std::string& text) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return rc;
}

bool ReadRegString(HKEY root, const std::string& keyPath, const char* name, std::string* text) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    // Most values fit the first buffer; a longer one is read again at its size.
    std::vector<BYTE> data(512);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
        data.resize(size);
        rc = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    std::string value(reinterpret_cast<const char*>(data.data()), size);
    while (!value.empty() && value.back() == '\0') value.pop_back();
    *text = value;
    return true;
}

bool RegKeyExists(HKEY root, const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool RegKeyHasNoSubkeys(HKEY root, const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
    DWORD subKeys = 0;
    LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && subKeys == 0;
}

}  // namespace detail

LONG DeleteRegistryTree(HKEY root, const char* subKey) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, subKey, 0, KEY_READ | KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS) return rc;
    // Collect the names first: deleting while enumerating would shift the indexes.
    std::vector<std::string> children;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        rc = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    std::string prefix = subKey && *subKey ? std::string(subKey) + "\\" : std::string();
    for (const std::string& child : children) {
        rc = DeleteRegistryTree(root, (prefix + child).c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
    }
    return RegDeleteKeyA(root, subKey);
}

}  // namespace tgm::com
