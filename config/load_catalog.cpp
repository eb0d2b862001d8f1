#include "config/registry_settings.h"
#include "logging/logger.h"

namespace tgm {

bool CRegistrySettings::LoadCatalog() {
    std::string url = productList.GetCatalogUrl(productListUrl, productId);
    if (url.empty()) {
        // Also when the product list itself could not be loaded.
        Logger().Error("Could not find URL for XML control file in registry.");
        games = CGameCatalog();
        return false;
    }
    // No list of an earlier product may outlive a failed switch: the page would be told of
    // games it cannot install.
    if (games.Load(url)) return true;
    games = CGameCatalog();
    return false;
}

}  // namespace tgm
