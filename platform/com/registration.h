#pragma once
// The registry entries of an in-process server's classes under HKEY_CLASSES_ROOT, written and
// removed by the module's DllRegisterServer / DllUnregisterServer.

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/registry/registry.h"

namespace tgm::com {

struct ClassRegistration {
    CLSID clsid;
    std::string description;               // default value of the CLSID and ProgID keys
    std::string progId;                    // version-dependent, may be empty
    std::string versionIndependentProgId;  // may be empty
    std::string modulePath;                // full path of the shared library
    std::string threadingModel;            // "apartment", "both", ...
    const GUID* typeLib = nullptr;         // LIBID, or null
    const GUID* appId = nullptr;           // AppID value of the CLSID key, or null
    bool programmable = false;             // the empty Programmable subkey
};

// Writes CLSID\{clsid} (default: description) with InprocServer32 (default: modulePath, value
// ThreadingModel), ProgID, VersionIndependentProgID, Programmable, TypeLib subkeys and the AppID
// value; the ProgID key (default: description, subkey CLSID); the version-independent ProgID
// key (default: description, subkeys CLSID and CurVer). SELFREG_E_CLASS on a registry failure.
HRESULT RegisterServerClass(const ClassRegistration& entry);
// Removes CLSID\{clsid} with everything below it and both ProgID keys, when they still name
// this class. Other classes' entries, and the shared keys CLSID and AppID, stay.
// SELFREG_E_CLASS on a registry failure (a key already gone is no failure).
HRESULT UnregisterServerClass(const ClassRegistration& entry);

// AppID\{appId} (default: name) and AppID\<moduleFileName> with value AppID = "{appId}".
HRESULT RegisterAppId(REFGUID appId, const std::string& name, const std::string& moduleFileName);
HRESULT UnregisterAppId(REFGUID appId, const std::string& moduleFileName);

// Full path of the shared library (or program) holding address; empty when unknown.
std::string ModulePathOf(const void* address);

// Deletes key root\subKey with all its subkeys and values. ERROR_SUCCESS, or the registry's
// error (ERROR_FILE_NOT_FOUND when it does not exist).
LONG DeleteRegistryTree(HKEY root, const char* subKey);

}  // namespace tgm::com
