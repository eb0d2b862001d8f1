#include "config/registry_settings.h"

#include "config/counted_instance.h"
#include "config/registry_functions.h"
#include "logging/logger.h"
#include "resources/public_identity.h"
#include "resources/string_table.h"

namespace tgm {
namespace {

// String table entries are loaded into a buffer of 260 bytes, as paths are.
std::string LoadTableString(UINT id) {
    char buffer[260];
    LoadStringA(id, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

CRegistrySettings* CRegistrySettings::Acquire() {
    return CountedInstance<CRegistrySettings>::Acquire();
}

void CRegistrySettings::Release() { CountedInstance<CRegistrySettings>::Release(); }

void CRegistrySettings::LoadSettings(const std::string& id) {
    productId = id;
    controlKeyPath = LoadTableString(IDS_REGKEY_SETTINGS);
    streamSitesKeyPath = LoadTableString(IDS_REGKEY_STREAM_SITES);

    // The directory first: the file is reopened under the old mask.
    Logger().SetDirectory(ReadRegistryString(controlKeyPath, kLogFilePathValue, HKEY_LOCAL_MACHINE));
    DWORD mask = ReadRegistryDword(controlKeyPath, kLogLevelValue, HKEY_LOCAL_MACHINE);
    Logger().SetLevelMask(mask == 0xFFFFFFFF ? 0 : mask);

    productListUrl = ReadRegistryString(controlKeyPath, kProductListUrlValue, HKEY_LOCAL_MACHINE);
}

bool CRegistrySettings::LoadProduct(const std::string& id,
                                    std::shared_ptr<const CGameCatalog>& catalog,
                                    const std::function<void()>& afterSettings) {
    std::lock_guard guard(loadLock);
    LoadSettings(id);
    if (afterSettings) afterSettings();
    const bool loaded = LoadCatalog();
    catalog = std::make_shared<const CGameCatalog>(games);
    return loaded;
}

}  // namespace tgm
