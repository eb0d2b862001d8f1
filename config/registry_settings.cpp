#include "config/registry_settings.h"

#include <mutex>

#include "config/registry_functions.h"
#include "logging/logger.h"
#include "resources/string_table.h"

namespace tgm {
namespace {

// Controls of pages on different threads may come and go at once, so the count is guarded.
std::mutex g_instanceLock;
CRegistrySettings* g_instance = nullptr;
int g_users = 0;

// String table entries are loaded into a buffer of 260 bytes, as paths are.
std::string LoadTableString(UINT id) {
    char buffer[260];
    LoadStringA(id, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

CRegistrySettings* CRegistrySettings::Acquire() {
    std::lock_guard lock(g_instanceLock);
    if (g_instance == nullptr) g_instance = new CRegistrySettings();
    ++g_users;
    return g_instance;
}

void CRegistrySettings::Release() {
    std::lock_guard lock(g_instanceLock);
    if (g_users == 0) return;  // more releases than acquisitions: nothing to give back
    if (--g_users == 0) {
        delete g_instance;
        g_instance = nullptr;
    }
}

void CRegistrySettings::LoadSettings(const std::string& id) {
    productId = id;
    controlKeyPath = LoadTableString(IDS_REGKEY_SETTINGS);
    streamSitesKeyPath = LoadTableString(IDS_REGKEY_STREAM_SITES);

    // The directory first: the file is reopened under the old mask.
    Logger().SetDirectory(ReadRegistryString(controlKeyPath, "LogFilePath", HKEY_LOCAL_MACHINE));
    DWORD mask = ReadRegistryDword(controlKeyPath, "LogLevel", HKEY_LOCAL_MACHINE);
    Logger().SetLevelMask(mask == 0xFFFFFFFF ? 0 : mask);

    productListUrl = ReadRegistryString(controlKeyPath, "ProductListURL", HKEY_LOCAL_MACHINE);
}

}  // namespace tgm
