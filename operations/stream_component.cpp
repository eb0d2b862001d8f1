/*
 * Creates the streaming component's two COM objects, asks the locator object for a game file's
 * local path through raw vtable calls, and reads the component's per-file site flags from the
 * registry. CreateStreamObjects must run first so that GetLocalPath has a locator.
 * StreamDownloadState needs no object and checks the local file before the registry.
 */
#include "operations/stream_component.h"

#include "config/registry_functions.h"
#include "logging/logger.h"
#include "platform/com/activation.h"
#include "platform/com/vtable.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/registry/unique_key.h"
#include "resources/string_table.h"

namespace tgm {
namespace {

// CoCreateInstance for IUnknown, OleRun, then the interface; false on any failure.
bool CreateStreamObject(REFCLSID clsid, REFIID iid, com::ComPtr<IUnknown>& object) {
    // Created as IUnknown and put into the running state with OleRun before asking for the wanted
    // interface. The temporary IUnknown reference is released at scope end.
    com::ComPtr<IUnknown> unknown;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.OutVoid())) ||
        !unknown)
        return false;
    if (FAILED(OleRun(unknown.get()))) return false;
    return SUCCEEDED(unknown->QueryInterface(iid, object.OutVoid())) && object;
}

std::string SitesKey() {
    char buffer[256];
    // LoadStringA returns the number of characters copied, or 0 when the string is absent, which
    // gives an empty key path.
    int length = LoadStringA(IDS_REGKEY_STREAM_SITES, buffer, sizeof buffer);
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

void CreateStreamObjects(com::ComPtr<IUnknown>& locator, com::ComPtr<IUnknown>& fileStatus) {
    // Both references are cleared first, so a failure never leaves an earlier object behind.
    fileStatus.Reset();
    locator.Reset();
    if (!CreateStreamObject(CLSID_TambleStreamLocator, IID_TambleStreamLocator, locator)) {
        locator.Reset();
        Logger().Error("Failed to create the TambleStream Locator.");
        Logger().Error("Failed to load the TambleStream Locator");
        return;
    }
    if (!CreateStreamObject(CLSID_TambleStreamFileStatus, IID_TambleStreamFileStatus, fileStatus)) {
        fileStatus.Reset();
        Logger().Error("Failed to create the TambleStream FileStatus Object.");
        Logger().Error("Failed to load the TambleStream Locator");
        return;
    }
    com::Bstr empty(u"");
    // Any exception from the vtable call is swallowed, so creation still counts as done.
    try {
        // Its answer changes nothing here: the call only lets the component look at its files.
        com::CallByIndex<HRESULT, BSTR>(fileStatus.get(), kFileStatusRefreshIndex, empty.get());
    } catch (...) {
    }
}

HRESULT GetLocalPath(IUnknown* locator, const std::string& site, const std::string& url,
                     std::string& localPath) {
    // Cleared up front, so every failure path leaves localPath empty.
    localPath.clear();
    if (!locator) return E_POINTER;
    try {
        com::Bstr siteText = com::Bstr::FromUtf8(site);
        com::Bstr urlText = com::Bstr::FromUtf8(url);
        com::Bstr path;
        HRESULT hr = com::CallByIndex<HRESULT, BSTR, BSTR, BSTR*>(
            locator, kLocatorGetLocalPathIndex, siteText.get(), urlText.get(), path.Out());
        if (FAILED(hr)) return hr;
        localPath = path.Utf8();
        return hr;
    } catch (...) {
        localPath.clear();
        return E_FAIL;
    }
}

DWORD StreamDownloadState(const std::string& localPath, const std::string& fileName) {
    // An existing local file answers 1 without touching the registry.
    if (!localPath.empty() && fs::Exists(localPath)) return 1;
    // The machine's site list when it has one, else the user's.
    std::string keyPath = SitesKey();
    HKEY hive = nullptr;
    // HKEY_LOCAL_MACHINE is tried first, and the first hive whose key opens decides. The key
    // closes with its UniqueKey, and ReadRegistryDword reopens it by path.
    for (HKEY candidate : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        registry::UniqueKey key;
        if (RegOpenKeyExA(candidate, keyPath.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
            hive = candidate;
            break;
        }
    }
    if (!hive) {
        Logger().Info("TambleStream has no single download files.");
        return 0;
    }
    // No file name: the key's default value is no file's flag.
    if (fileName.empty()) return 0;
    // Only a stored value of exactly 1 gives 3.
    return ReadRegistryDword(keyPath, fileName, hive) == 1 ? 3 : 0;
}

}  // namespace tgm
