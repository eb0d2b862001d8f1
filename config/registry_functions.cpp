/*
 * Holds the registry helpers of the configuration layer. ReadStringValue checks a queried value's
 * type and its final NUL. ReadRegistryString reads through it into a fixed stack buffer of
 * kRegistryStringBufferSize bytes. ReadRegistryDword gives 0xFFFFFFFF on any failure, and
 * WriteRegistryString creates the key path before storing text as REG_SZ.
 */
#include "config/registry_functions.h"

#include <cstring>

#include "platform/registry/unique_key.h"

namespace tgm {

LONG ReadStringValue(HKEY key, const char* valueName, char* buffer, DWORD* size) {
    DWORD type = REG_NONE;
    LONG result =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
    // ERROR_MORE_DATA still reports the type, so a value that is too long and of the wrong type
    // comes back as ERROR_INVALID_DATA rather than as too small.
    if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    if (result != ERROR_SUCCESS) return result;
    // With no data returned, buffer holds empty text, so the caller can still read it as a string.
    if (*size == 0) {
        buffer[0] = '\0';
        return ERROR_SUCCESS;
    }
    // Text stored without its NUL would run into whatever follows it in the buffer.
    if (buffer[*size - 1] != '\0') return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

std::string ReadRegistryString(const std::string& keyPath, const std::string& valueName,
                               HKEY hive) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
    // Text longer than 1023 characters gets ERROR_MORE_DATA and reads as empty.
    char buffer[kRegistryStringBufferSize];
    DWORD size = sizeof buffer;
    LONG result = ReadStringValue(key.get(), valueName.c_str(), buffer, &size);
    if (result != ERROR_SUCCESS) return {};
    // strnlen stops at the first NUL within the returned bytes and never reads past size.
    return std::string(buffer, strnlen(buffer, size));
}

DWORD ReadRegistryDword(const std::string& keyPath, const std::string& valueName, HKEY hive) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG result = RegQueryValueExA(key.get(), valueName.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&value), &size);
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 0xFFFFFFFF;
    return value;
}

LONG WriteRegistryString(const std::string& keyPath, const std::string& valueName,
                         const std::string& text, HKEY hive) {
    registry::UniqueKey key;
    LONG result = RegCreateKeyExA(hive, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    if (result != ERROR_SUCCESS) return result;
    // The text up to its first NUL, then the NUL: what a reader gets back is what was meant.
    std::size_t length = std::strlen(text.c_str());
    return RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(length + 1));
}

}  // namespace tgm
