/*
 * Writes and removes an in-process server's class and AppID registrations under HKEY_CLASSES_ROOT
 * through the registry helpers. Registration chains its writes through a lambda that stops at the
 * first failure, and maps any registry error to SELFREG_E_CLASS. Unregistration removes a ProgID
 * key only when that key still points back to this class, then removes the CLSID tree; a key that
 * is already missing counts as success. ModulePathOf finds the file of the loaded shared object
 * that contains a given address.
 */
#include "platform/com/registration.h"

#include <dlfcn.h>

#include "platform/base/text.h"
#include "platform/com/reg_util.h"

namespace tgm::com {
namespace {

using detail::ReadRegString;
using detail::WriteRegString;

// Removes root\key when it exists and its CLSID subkey still names clsid.
LONG RemoveProgIdOf(const std::string& progId, REFCLSID clsid) {
    // An empty ProgID was never registered, so there is nothing to remove.
    if (progId.empty()) return ERROR_SUCCESS;
    std::string named;
    GUID g{};
    // A ProgID that now names another class, or whose CLSID value cannot be read or parsed, is
    // left in place.
    if (!ReadRegString(HKEY_CLASSES_ROOT, progId + "\\CLSID", nullptr, &named) ||
        !ParseGuid(named, &g) || g != clsid)
        return ERROR_SUCCESS;
    LONG rc = DeleteRegistryTree(HKEY_CLASSES_ROOT, progId.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

HRESULT RegisterServerClass(const ClassRegistration& e) {
    std::string clsid = FormatGuid(e.clsid);
    std::string key = "CLSID\\" + clsid;
    LONG rc = WriteRegString(HKEY_CLASSES_ROOT, key, nullptr, e.description);
    // Each write runs only while rc is still ERROR_SUCCESS, so the first failure's code is the one
    // kept and the later writes are skipped.
    auto next = [&](const std::string& path, const char* name, const std::string& value) {
        if (rc == ERROR_SUCCESS) rc = WriteRegString(HKEY_CLASSES_ROOT, path, name, value);
    };
    if (!e.progId.empty()) next(key + "\\ProgID", nullptr, e.progId);
    if (!e.versionIndependentProgId.empty())
        next(key + "\\VersionIndependentProgID", nullptr, e.versionIndependentProgId);
    // Programmable is marked by the key's presence alone, with no value.
    if (e.programmable && rc == ERROR_SUCCESS)
        rc = detail::CreateRegKey(HKEY_CLASSES_ROOT, key + "\\Programmable");
    next(key + "\\InprocServer32", nullptr, e.modulePath);
    if (!e.threadingModel.empty())
        next(key + "\\InprocServer32", "ThreadingModel", e.threadingModel);
    if (e.typeLib) next(key + "\\TypeLib", nullptr, FormatGuid(*e.typeLib));
    if (e.appId) next(key, "AppID", FormatGuid(*e.appId));
    // The ProgID's CLSID subkey is what RemoveProgIdOf checks later before it deletes the ProgID.
    if (!e.progId.empty()) {
        next(e.progId, nullptr, e.description);
        next(e.progId + "\\CLSID", nullptr, clsid);
    }
    if (!e.versionIndependentProgId.empty()) {
        next(e.versionIndependentProgId, nullptr, e.description);
        next(e.versionIndependentProgId + "\\CLSID", nullptr, clsid);
        // CurVer points the version-independent name at the versioned ProgID.
        if (!e.progId.empty()) next(e.versionIndependentProgId + "\\CurVer", nullptr, e.progId);
    }
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServerClass(const ClassRegistration& e) {
    // All three removals run even when an earlier one fails; the answer is S_OK only when every
    // one of them succeeds.
    LONG rc = RemoveProgIdOf(e.progId, e.clsid);
    LONG rc2 = RemoveProgIdOf(e.versionIndependentProgId, e.clsid);
    std::string key = "CLSID\\" + FormatGuid(e.clsid);
    LONG rc3 = DeleteRegistryTree(HKEY_CLASSES_ROOT, key.c_str());
    if (rc3 == ERROR_FILE_NOT_FOUND) rc3 = ERROR_SUCCESS;
    return rc == ERROR_SUCCESS && rc2 == ERROR_SUCCESS && rc3 == ERROR_SUCCESS ? S_OK
                                                                               : SELFREG_E_CLASS;
}

HRESULT RegisterAppId(REFGUID appId, const std::string& name, const std::string& moduleFileName) {
    std::string id = FormatGuid(appId);
    LONG rc = WriteRegString(HKEY_CLASSES_ROOT, "AppID\\" + id, nullptr, name);
    if (rc == ERROR_SUCCESS && !moduleFileName.empty())
        rc = WriteRegString(HKEY_CLASSES_ROOT, "AppID\\" + moduleFileName, "AppID", id);
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterAppId(REFGUID appId, const std::string& moduleFileName) {
    std::string id = FormatGuid(appId);
    LONG rc = DeleteRegistryTree(HKEY_CLASSES_ROOT, ("AppID\\" + id).c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    std::string named;
    // The module-name entry is removed only when it still names this AppID, compared without
    // regard to case, so the entry of another application that reuses the file name is kept.
    if (rc == ERROR_SUCCESS && !moduleFileName.empty() &&
        ReadRegString(HKEY_CLASSES_ROOT, "AppID\\" + moduleFileName, "AppID", &named) &&
        text::AsciiIEquals(named, id)) {
        rc = DeleteRegistryTree(HKEY_CLASSES_ROOT, ("AppID\\" + moduleFileName).c_str());
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    }
    return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

// Returns an empty string when the address lies in no loaded object; when realpath fails, the name
// as the loader reported it is returned.
std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname) return {};
    char resolved[4096];
    if (realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

}  // namespace tgm::com
