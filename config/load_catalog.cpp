#include "config/registry_settings.h"
#include "logging/logger.h"

namespace tgm {

bool CRegistrySettings::LoadCatalog() {
    std::string url = productList.GetCatalogUrl(productListUrl, productId);
    if (url.empty()) {
        // Also when the product list itself could not be loaded.
        Logger().Error("Could not find URL for XML control file in registry.");
        return false;
    }
    return games.Load(url);
}

}  // namespace tgm
