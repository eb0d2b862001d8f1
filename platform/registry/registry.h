#pragma once
// The registry store: hives of keys and typed values kept in SQLite files.
//
// Where the hives live: the folder named by TGM_REGISTRY_DIR holds every hive file (read when a
// hive is first opened in the process, and again whenever the variable's value has changed);
// without it HKEY_LOCAL_MACHINE is machine-wide and HKEY_CURRENT_USER lies in the user's data
// folder (XDG). HKEY_CLASSES_ROOT is a view of HKEY_LOCAL_MACHINE\Software\Classes merged with
// the user's own HKEY_CURRENT_USER\Software\Classes: a key opened below it is the user's when
// the user's hive has it, else the machine's. Keys are created, deleted and enumerated in the
// machine's part (or in the key RegOverridePredefKey gave it).
//
// Key and value names compare without regard to ASCII case and keep the case they were
// created with. The empty (or null) value name is the key's default value. Values keep their
// type and their exact bytes. Several processes may read and write one hive at once; a write
// that returned ERROR_SUCCESS is durable.
//
// Every operation may be called from any thread. Results are the system error codes of
// platform/base/win_types.h: ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_ACCESS_DENIED for a write to a hive the caller may not write or a key opened without
// KEY_WRITE, ERROR_MORE_DATA (with the needed size) for a buffer too small, ERROR_BADDB for a
// hive file that is damaged or not a hive (the file is never changed then).

#include "platform/base/win_types.h"

namespace tgm {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// subKey may be null or empty (the key itself) and uses "\" between components.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
// Creates every missing key on the path. disposition (may be null) tells which happened.
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM desired, const void* securityAttributes, HKEY* result,
                     DWORD* disposition);
LONG RegCloseKey(HKEY key);
// Makes HKEY_CLASSES_ROOT stand for an opened key (its own copy of the handle) in this process,
// unmerged, until called again with newKey null: a registration writes a user's classes so.
LONG RegOverridePredefKey(HKEY key, HKEY newKey);

// data may be null to ask for the size only; *dataSize is in and out.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, const char* valueName);

// Subkeys and values are enumerated in ascending order of their names (case-insensitive);
// ERROR_NO_MORE_ITEMS past the end. *nameLength is in characters, without the NUL on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved,
                   char* keyClass, DWORD* classLength, FILETIME* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);
// Deletes a key that has no subkeys, with its values.
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegQueryInfoKeyA(HKEY key, char* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength, DWORD* securityDescriptor,
                      FILETIME* lastWriteTime);

}  // namespace tgm
