#pragma once
// CRegistrySettings: the one settings object of the process, shared by every control. It holds
// the current product ID, the product list address and key paths read from the control's key,
// the global product list and the current product's game catalog.
//
// Used on the controls' threads; worker threads never touch it.

#include <string>

#include "catalog/game_catalog.h"
#include "catalog/product_list.h"

namespace tgm {

class CRegistrySettings {
public:
    // The process-wide instance, created on first use; each call counts one more user and is
    // matched by one Release.
    static CRegistrySettings* Acquire();
    // One user less; the last one destroys the instance, so the next Acquire starts afresh
    // (empty product list and catalog).
    static void Release();

    // Reads the control's key again: the log directory and level mask go to the process's
    // logger, ProductListURL to productListUrl. Leaves games and productList alone.
    void LoadSettings(const std::string& productId);
    // Loads the current product's catalog through the product list (defined with the catalog
    // loading, config/load_catalog.cpp).
    bool LoadCatalog();

    std::string productId;
    std::string productListUrl;
    std::string streamSitesKeyPath;
    std::string controlKeyPath;
    CGameCatalog games;
    CProductList productList;
};

}  // namespace tgm
