/*
 * Reads and writes string and DWORD values under one base key path, in either the user or the
 * machine hive. Each call opens its key, does one query or write, and closes the key through a
 * UniqueKey. The many public Get and Set overloads only choose the hive and the path (basePath or
 * basePath\sub) and pass on to the four static helpers. The Set forms that take ok turn the
 * returned code into 1 or 0. Writes go through WriteValue, which first creates any missing key on
 * the path. Reads open existing keys only and turn every failure into empty text or kMissingDword.
 */
#include "config/page_data_store.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/registry/unique_key.h"

namespace tgm {
namespace {

// GetDword returns this when the key or value is missing or has another type or size, so a stored
// value equal to it cannot be told apart from a missing one.
constexpr DWORD kMissingDword = 0xFFFFFFFF;

// Opens (creating what is missing) and writes one value; the key is closed before returning.
LONG WriteValue(HKEY hive, const std::string& keyPath, const char* name, DWORD type,
                const BYTE* data, DWORD size) {
    registry::UniqueKey key;
    LONG rc = RegCreateKeyExA(hive, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, key.put(), nullptr);
    // If the key could not be opened or created, nothing is written and that call's error code
    // goes back unchanged.
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExA(key.get(), name, 0, type, data, size);
}

// Turns a system code into the ok flag of the public Set forms: ERROR_SUCCESS gives 1, and any
// other code gives 0.
int OkFlag(LONG rc) { return rc == ERROR_SUCCESS ? 1 : 0; }

}  // namespace

CRegistry::CRegistry(std::string basePath) : basePath(std::move(basePath)) {}

CRegistry::~CRegistry() = default;

std::string CRegistry::SubPath(const char* sub) const {
    // With sub null the path still ends in a backslash: basePath "Soft\Ctl" gives "Soft\Ctl\", and
    // sub "Config" gives "Soft\Ctl\Config".
    std::string path = basePath;
    path += '\\';
    if (sub != nullptr) path += sub;
    return path;
}

LONG CRegistry::SetString(HKEY hive, const std::string& keyPath, const char* name,
                          const char* text) {
    // A null text is stored as empty text, one NUL byte long.
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    // The size passed on is the length plus the NUL, and it must fit in a DWORD. A length of
    // 0xFFFFFFFF would wrap that size to 0, so it is refused before any key is opened.
    if (length >= 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    return WriteValue(hive, keyPath, name, REG_SZ, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>(length + 1));
}

LONG CRegistry::SetDword(HKEY hive, const std::string& keyPath, const char* name, DWORD value) {
    BYTE data[sizeof value];
    // Copies the value's bytes in the machine's own order, which is the byte layout REG_DWORD data
    // has.
    std::memcpy(data, &value, sizeof value);
    return WriteValue(hive, keyPath, name, REG_DWORD, data, sizeof value);
}

std::string CRegistry::GetString(HKEY hive, const std::string& keyPath, const char* name) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
    std::string text;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and only asks for the type and the size in bytes, NUL
    // included. A missing value, another type or a size of zero leaves the text empty.
    LONG rc = RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        // Heap buffer of exactly the reported size: a page text may be megabytes long.
        std::vector<BYTE> data(size);
        DWORD got = size;
        // The value may change between the two queries. got then holds what this read returned,
        // and a value that grew fails here and reads as empty.
        rc = RegQueryValueExA(key.get(), name, nullptr, &type, data.data(), &got);
        // Data that does not end in a NUL is refused, so strlen cannot run past the buffer. strlen
        // also cuts the text at its first NUL, so data "ab\0cd\0" reads as "ab".
        if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && got > 0 &&
            got <= size && data[got - 1] == 0) {
            const char* begin = reinterpret_cast<const char*>(data.data());
            text.assign(begin, std::strlen(begin));
        }
    }
    return text;
}

DWORD CRegistry::GetDword(HKEY hive, const std::string& keyPath, const char* name) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(hive, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return kMissingDword;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    BYTE data[sizeof value] = {};
    const LONG rc = RegQueryValueExA(key.get(), name, nullptr, &type, data, &size);
    // A REG_QWORD, or data of any size other than four bytes, reads as missing rather than being
    // cut down.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return kMissingDword;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// The user forms read and write HKEY_CURRENT_USER, and the machine forms HKEY_LOCAL_MACHINE, under
// the same paths.
std::string CRegistry::GetUserString(const char* name) {
    return GetString(HKEY_CURRENT_USER, basePath, name);
}
std::string CRegistry::GetUserString(const char* sub, const char* name) {
    return GetString(HKEY_CURRENT_USER, SubPath(sub), name);
}
void CRegistry::SetUserString(const char* name, const char* text, int& ok) {
    ok = OkFlag(SetString(HKEY_CURRENT_USER, basePath, name, text));
}
// The same write as the form with ok, with its result dropped.
void CRegistry::SetUserString(const char* name, const char* text) {
    SetString(HKEY_CURRENT_USER, basePath, name, text);
}
void CRegistry::SetUserString(const char* sub, const char* name, const char* text, int& ok) {
    ok = OkFlag(SetString(HKEY_CURRENT_USER, SubPath(sub), name, text));
}
void CRegistry::SetUserString(const char* sub, const char* name, const char* text) {
    SetString(HKEY_CURRENT_USER, SubPath(sub), name, text);
}

std::string CRegistry::GetMachineString(const char* name) {
    return GetString(HKEY_LOCAL_MACHINE, basePath, name);
}
std::string CRegistry::GetMachineString(const char* sub, const char* name) {
    return GetString(HKEY_LOCAL_MACHINE, SubPath(sub), name);
}
void CRegistry::SetMachineString(const char* name, const char* text, int& ok) {
    ok = OkFlag(SetString(HKEY_LOCAL_MACHINE, basePath, name, text));
}
void CRegistry::SetMachineString(const char* name, const char* text) {
    SetString(HKEY_LOCAL_MACHINE, basePath, name, text);
}
void CRegistry::SetMachineString(const char* sub, const char* name, const char* text, int& ok) {
    ok = OkFlag(SetString(HKEY_LOCAL_MACHINE, SubPath(sub), name, text));
}
void CRegistry::SetMachineString(const char* sub, const char* name, const char* text) {
    SetString(HKEY_LOCAL_MACHINE, SubPath(sub), name, text);
}

DWORD CRegistry::GetUserDword(const char* name) {
    return GetDword(HKEY_CURRENT_USER, basePath, name);
}
DWORD CRegistry::GetUserDword(const char* sub, const char* name) {
    return GetDword(HKEY_CURRENT_USER, SubPath(sub), name);
}
void CRegistry::SetUserDword(const char* name, DWORD value, int& ok) {
    ok = OkFlag(SetDword(HKEY_CURRENT_USER, basePath, name, value));
}
void CRegistry::SetUserDword(const char* name, DWORD value) {
    SetDword(HKEY_CURRENT_USER, basePath, name, value);
}
void CRegistry::SetUserDword(const char* sub, const char* name, DWORD value, int& ok) {
    ok = OkFlag(SetDword(HKEY_CURRENT_USER, SubPath(sub), name, value));
}
void CRegistry::SetUserDword(const char* sub, const char* name, DWORD value) {
    SetDword(HKEY_CURRENT_USER, SubPath(sub), name, value);
}

DWORD CRegistry::GetMachineDword(const char* name) {
    return GetDword(HKEY_LOCAL_MACHINE, basePath, name);
}
DWORD CRegistry::GetMachineDword(const char* sub, const char* name) {
    return GetDword(HKEY_LOCAL_MACHINE, SubPath(sub), name);
}
void CRegistry::SetMachineDword(const char* name, DWORD value, int& ok) {
    ok = OkFlag(SetDword(HKEY_LOCAL_MACHINE, basePath, name, value));
}
void CRegistry::SetMachineDword(const char* name, DWORD value) {
    SetDword(HKEY_LOCAL_MACHINE, basePath, name, value);
}
void CRegistry::SetMachineDword(const char* sub, const char* name, DWORD value, int& ok) {
    ok = OkFlag(SetDword(HKEY_LOCAL_MACHINE, SubPath(sub), name, value));
}
void CRegistry::SetMachineDword(const char* sub, const char* name, DWORD value) {
    SetDword(HKEY_LOCAL_MACHINE, SubPath(sub), name, value);
}

}  // namespace tgm
