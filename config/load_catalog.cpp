#include <algorithm>
#include <optional>
#include <vector>

#include "config/catalog_trust.h"
#include "config/registry_settings.h"
#include "logging/failure_cause.h"
#include "logging/log_escape.h"
#include "logging/logger.h"

namespace tgm {
namespace {

struct NoCatalog {
    LoadFailure reason;
    std::string cause;
};

// Why the product list can't be read, when it can't.
std::optional<NoCatalog> NoListCause(const ProductSettings& product, const CProductList& list,
                                     bool mustBeSigned, const std::string& fetchError) {
    if (product.productListUrl.empty())
        return NoCatalog{LOAD_NO_PRODUCT_LIST_URL, "ProductListURL is not set."};
    if (!list.IsLoaded() || (mustBeSigned && !list.IsVerified()))
        return NoCatalog{
            LOAD_PRODUCT_LIST_FAILED,
            "The product list " + EscapeForLog(product.productListUrl) + " could not be loaded: " +
                (fetchError.empty() ? std::string("it holds no products.") : fetchError)};
    return std::nullopt;
}

std::vector<std::string> SortedNames(const CProductList& list) {
    std::vector<std::string> names;
    for (const auto& [name, url] : list.Entries()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// Why the product has no catalog, for the control's host: said once here, in full, since the
// log's own lines each tell only a part.
NoCatalog NoCatalogCause(const ProductSettings& product, const CProductList& list,
                         bool mustBeSigned, const std::string& fetchError) {
    if (product.productId.empty())
        return {LOAD_NO_PRODUCT, "No product was named (productid is empty)."};
    if (auto none = NoListCause(product, list, mustBeSigned, fetchError)) return *none;
    std::string known;
    for (const auto& n : SortedNames(list)) known += (known.empty() ? "" : ", ") + EscapeForLog(n);
    return {LOAD_PRODUCT_NOT_LISTED, "The product list " + EscapeForLog(product.productListUrl) +
                                         " names no product '" + EscapeForLog(product.productId) +
                                         "' (it has: " + (known.empty() ? "nothing" : known) +
                                         ")."};
}

}  // namespace

std::shared_ptr<const ProductSettings> CRegistrySettings::LoadCatalog(ProductSettings product) {
    product.games = CGameCatalog();
    product.catalogLoaded = false;
    ForgetFailureCause();
    CatalogTrust trust = ReadCatalogTrust(product.controlKeyPath, product.productId);
    SignatureCheck* catalogCheck = trust.state == TrustState::On ? &trust.check : nullptr;
    // The list itself has no version to roll back: its catalogs carry theirs.
    SignatureCheck listCheck{trust.check.keys, 0, 0};
    std::string url;
    if (trust.state == TrustState::Broken) {
        // Its Error line is the cause: nothing is read with keys that are not what was meant.
        product.catalogFailure = LOAD_PRODUCT_LIST_FAILED;
    } else if (url = CatalogUrl(product, catalogCheck ? &listCheck : nullptr); url.empty()) {
        const NoCatalog none =
            NoCatalogCause(product, *ProductList(), catalogCheck != nullptr, TakeFailureCause());
        product.catalogFailure = none.reason;
        NoteFailureCause(none.cause);
        // Also when the product list itself could not be loaded.
        Logger().Error("Could not find URL for XML control file in registry.");
    } else if (!product.games.Load(url, DocumentSource::Remote, catalogCheck)) {
        // No games of a half-read catalog: the page would be told of games it cannot install.
        product.games = CGameCatalog();
        product.catalogFailure = LOAD_CATALOG_FAILED;
        NoteFailureCause("The catalog " + EscapeForLog(url) + " of the product '" +
                         EscapeForLog(product.productId) +
                         "' could not be loaded: " + TakeFailureCause());
    } else {
        product.catalogLoaded = true;
        product.catalogFailure = LOAD_READY;
        if (catalogCheck)
            RecordCatalogVersion(product.controlKeyPath, product.productId, catalogCheck->version);
    }
    auto loaded = std::make_shared<const ProductSettings>(std::move(product));
    Publish(loaded);
    return loaded;
}

bool CRegistrySettings::ProductNames(const ProductSettings& product,
                                     std::vector<std::string>& names, std::string* cause) {
    names.clear();
    ForgetFailureCause();
    CatalogTrust trust = ReadCatalogTrust(product.controlKeyPath, product.productId);
    if (trust.state == TrustState::Broken) {
        *cause = TakeFailureCause();
        return false;
    }
    SignatureCheck listCheck{trust.check.keys, 0, 0};
    const bool mustBeSigned = trust.state == TrustState::On;
    if (!product.productListUrl.empty()) CatalogUrl(product, mustBeSigned ? &listCheck : nullptr);
    const std::shared_ptr<const CProductList> list = ProductList();
    if (auto none = NoListCause(product, *list, mustBeSigned, TakeFailureCause())) {
        *cause = none->cause;
        return false;
    }
    names = SortedNames(*list);
    return true;
}

std::string CRegistrySettings::CatalogUrl(const ProductSettings& product,
                                          SignatureCheck* signature) {
    std::shared_ptr<const CProductList> published = ProductList();
    if (published->IsLoaded() && (!signature || published->IsVerified()))
        return published->FindCatalogUrl(product.productId);
    // Entries that a failed earlier attempt stored stay, as they would in one list; none that
    // no signature vouched for stay in a list that must be signed.
    auto attempt = signature && !published->IsVerified()
                       ? std::make_shared<CProductList>()
                       : std::make_shared<CProductList>(*published);
    std::string url = attempt->GetCatalogUrl(product.productListUrl, product.productId, signature);
    std::lock_guard guard(lock_);
    // Two loads may fetch the list at once; a loaded list is never replaced by a failed one,
    // nor a signed one by one that is not.
    const bool better = attempt->IsLoaded() && (signature && !productList_->IsVerified());
    if (!productList_->IsLoaded() || better) productList_ = std::move(attempt);
    return url;
}

}  // namespace tgm
