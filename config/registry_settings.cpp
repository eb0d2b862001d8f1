/*
 * Builds a product's settings snapshot from the control's registry key and keeps the process-wide
 * current product behind a mutex. LoadProduct runs LoadSettings, which also points the process
 * logger at the configured directory and level mask, then the optional callback, then LoadCatalog,
 * which publishes the finished snapshot through Publish. CurrentProduct, ProductList and Publish
 * touch the shared pointers only while holding lock_, so a reader gets either a whole snapshot or
 * the one before it.
 */
#include "config/registry_settings.h"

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
    // The std::string copies the buffer up to its first null byte.
    return buffer;
}

}  // namespace

ProductSettings CRegistrySettings::LoadSettings(const std::string& id) const {
    ProductSettings product;
    product.productId = id;
    // Both key paths come from the string table, not from the registry, so every product reads the
    // same control key.
    product.controlKeyPath = LoadTableString(IDS_REGKEY_SETTINGS);
    product.streamSitesKeyPath = LoadTableString(IDS_REGKEY_STREAM_SITES);

    // The directory first: the file is reopened under the old mask.
    Logger().SetDirectory(
        ReadRegistryString(product.controlKeyPath, kLogFilePathValue, HKEY_LOCAL_MACHINE));
    DWORD mask = ReadRegistryDword(product.controlKeyPath, kLogLevelValue, HKEY_LOCAL_MACHINE);
    // A mask with all bits set is handed on as 0; every other value, 0 included, passes unchanged.
    Logger().SetLevelMask(mask == 0xFFFFFFFF ? 0 : mask);

    product.productListUrl =
        ReadRegistryString(product.controlKeyPath, kProductListUrlValue, HKEY_LOCAL_MACHINE);
    return product;
}

std::shared_ptr<const ProductSettings> CRegistrySettings::LoadProduct(
    const std::string& id, const std::function<void()>& afterSettings, bool savedCatalogAllowed) {
    ProductSettings product = LoadSettings(id);
    product.savedCatalogAllowed = savedCatalogAllowed;
    // The callback runs after LoadSettings has moved the logger, so anything it logs lands in the
    // newly configured log; savedCatalogAllowed is set first so the catalog load sees the host's
    // choice.
    if (afterSettings) afterSettings();
    return LoadCatalog(std::move(product));
}

std::shared_ptr<const ProductSettings> CRegistrySettings::CurrentProduct() const {
    // Only the copy of the shared_ptr is made under the lock; the caller then reads the snapshot
    // with no lock held.
    std::lock_guard guard(lock_);
    return current_;
}

std::shared_ptr<const CProductList> CRegistrySettings::ProductList() const {
    std::lock_guard guard(lock_);
    return productList_;
}

void CRegistrySettings::Publish(std::shared_ptr<const ProductSettings> product) {
    std::lock_guard guard(lock_);
    // Only the pointer swap is guarded: the snapshot was built before the lock was taken, and the
    // previous one lives on for any control still holding it.
    current_ = std::move(product);
}

}  // namespace tgm
