#pragma once
// CRegistrySettings: the one settings object of the process, shared by every control (owned by
// the module state, config/module_state.h). It keeps the global product list and the product
// the process loaded last; what a load reads (the current product ID, the product list address,
// the key paths and the product's game catalog) is a ProductSettings snapshot that never changes
// once it is made.
//
// Controls may live on several threads of one process and load at once: a load fetches its
// documents with no lock held, so a product whose server stalls delays no other page, and then
// publishes its snapshot under a short lock. A control keeps the snapshot its own load gave it,
// so no control reads what another control's load is making. Worker threads never touch it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"
#include "resources/public_identity.h"

namespace tgm {

// What one settings load read, with the catalog of that product when the load went on to it.
struct ProductSettings {
    std::string productId;
    std::string productListUrl;
    std::string streamSitesKeyPath;
    std::string controlKeyPath;
    CGameCatalog games;          // empty when no catalog was loaded or the load failed
    bool catalogLoaded = false;  // whether the catalog load succeeded
    LoadFailure catalogFailure = LOAD_NO_PRODUCT;  // why not, once a load was tried
    // The host's choice: when the site's catalog can't be read, the catalog this user's last
    // load of the product saved (catalog/saved_catalog.h) serves in its place.
    bool savedCatalogAllowed = false;
    std::int64_t savedAt = 0;  // when the catalog in use was saved; 0: it is the site's own
    std::string siteFailure;   // with a saved catalog in use: why the site's was not loaded
};

class CRegistrySettings {
  public:
    // The process-wide instance, part of the module state: created with the first user, shared
    // while any user holds a pointer, and fresh (empty product list, no product) for a user that
    // comes after the last one let go.
    static std::shared_ptr<CRegistrySettings> Acquire();

    CRegistrySettings() = default;
    CRegistrySettings(const CRegistrySettings&) = delete;
    CRegistrySettings& operator=(const CRegistrySettings&) = delete;

    // Reads the control's key: the log directory and level mask go to the process's logger;
    // the result holds productId, the key paths and ProductListURL, and an empty catalog.
    ProductSettings LoadSettings(const std::string& productId) const;
    // Loads the catalog of product.productId through the product list (defined with the catalog
    // loading, config/load_catalog.cpp), fetching the list first when no load of it succeeded
    // yet. A failed load leaves the catalog empty and catalogLoaded false. No lock is held while
    // a document is fetched. Publishes the result as the current product and returns it.
    std::shared_ptr<const ProductSettings> LoadCatalog(ProductSettings product);
    // LoadSettings and LoadCatalog for productId as one step; afterSettings (when given) runs
    // between the two. Never null.
    // savedCatalogAllowed as in ProductSettings.
    std::shared_ptr<const ProductSettings> LoadProduct(
        const std::string& productId, const std::function<void()>& afterSettings = {},
        bool savedCatalogAllowed = false);

    // The products the list at product.productListUrl names (lower-cased, ascending), fetching
    // the list first when no load of it succeeded yet, as a catalog load would. False with
    // *cause (the words a load's OnError 3 would carry) when the list can't be read.
    bool ProductNames(const ProductSettings& product, std::vector<std::string>& names,
                      std::string* cause);

    // The product whose load was published last (whichever control loaded it); null before the
    // first load.
    std::shared_ptr<const ProductSettings> CurrentProduct() const;
    // The global product list as it stands: loaded by the first load that needed it. Never null.
    std::shared_ptr<const CProductList> ProductList() const;

  private:
    // The product's catalog URL from the published list when a load of it succeeded, else from
    // a fresh attempt (made without the lock), published unless another load published a
    // loaded list meanwhile. Empty text when the list can't be loaded or lacks the product.
    // With a signature check, only a list read through it counts as loaded.
    std::string CatalogUrl(const ProductSettings& product, SignatureCheck* signature);
    void Publish(std::shared_ptr<const ProductSettings> product);

    // Guards the two pointers only; never held across a fetch or while a snapshot is built.
    mutable std::mutex lock_;
    std::shared_ptr<const ProductSettings> current_;
    std::shared_ptr<const CProductList> productList_ = std::make_shared<const CProductList>();
};

}  // namespace tgm
