#pragma once
// CRegistrySettings: the one settings object of the process, shared by every control. It holds
// the current product ID, the product list address and key paths read from the control's key,
// the global product list and the last loaded product's game catalog.
//
// Controls may live on several threads of one process: each loads through LoadProduct, which
// runs one load at a time, and keeps the catalog it loaded as a read-only copy of its own, so no
// control reads what another control's load is writing. Worker threads never touch it.

#include <functional>
#include <memory>
#include <mutex>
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
    // loading, config/load_catalog.cpp). A failed load leaves the catalog empty.
    bool LoadCatalog();
    // LoadSettings and LoadCatalog for productId as one step, guarded against other controls'
    // loads. afterSettings (when given) runs between the two, still guarded. catalog receives
    // the catalog loaded (empty when the load failed, never null); the result is whether the
    // load succeeded.
    bool LoadProduct(const std::string& productId, std::shared_ptr<const CGameCatalog>& catalog,
                     const std::function<void()>& afterSettings = {});

    std::string productId;
    std::string productListUrl;
    std::string streamSitesKeyPath;
    std::string controlKeyPath;
    CGameCatalog games;
    CProductList productList;

private:
    std::mutex loadLock;
};

}  // namespace tgm
