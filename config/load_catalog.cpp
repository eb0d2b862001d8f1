#include "config/registry_settings.h"
#include "logging/logger.h"

namespace tgm {

std::shared_ptr<const ProductSettings> CRegistrySettings::LoadCatalog(ProductSettings product) {
    product.games = CGameCatalog();
    product.catalogLoaded = false;
    std::string url = CatalogUrl(product);
    if (url.empty()) {
        // Also when the product list itself could not be loaded.
        Logger().Error("Could not find URL for XML control file in registry.");
    } else if (!product.games.Load(url)) {
        // No games of a half-read catalog: the page would be told of games it cannot install.
        product.games = CGameCatalog();
    } else {
        product.catalogLoaded = true;
    }
    auto loaded = std::make_shared<const ProductSettings>(std::move(product));
    Publish(loaded);
    return loaded;
}

std::string CRegistrySettings::CatalogUrl(const ProductSettings& product) {
    std::shared_ptr<const CProductList> published = ProductList();
    if (published->IsLoaded()) return published->FindCatalogUrl(product.productId);
    // Entries that a failed earlier attempt stored stay, as they would in one list.
    auto attempt = std::make_shared<CProductList>(*published);
    std::string url = attempt->GetCatalogUrl(product.productListUrl, product.productId);
    std::lock_guard guard(lock_);
    // Two loads may fetch the list at once; a loaded list is never replaced by a failed one.
    if (!productList_->IsLoaded()) productList_ = std::move(attempt);
    return url;
}

}  // namespace tgm
