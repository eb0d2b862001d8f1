#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "catalog/saved_catalog.h"
#include "config/catalog_trust.h"
#include "config/registry_settings.h"
#include "logging/failure_cause.h"
#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/last_error.h"
#include "platform/base/text.h"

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

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Keeps what loaded for a later load that can't reach the site; one that can't be kept costs
// the user nothing now, so a Warn line.
void SaveLoadedCatalog(const ProductSettings& product, const std::string& url,
                       const std::string& document) {
    const std::string id = text::AsciiLowerCopy(product.productId);
    if (SaveCatalog({id, url, document, Now()})) return;
    Logger().Warn(text::Format("Couldn't keep the catalog of the product '%s' for later: %s",
                               EscapeForLog(id).c_str(), SystemErrorText(GetLastError()).c_str()));
}

// In place of the site's catalog that could not be read: the one this user's last load saved,
// unless it is too old or signatures are required (a saved catalog proves nothing). The load's
// cause then says why none serves.
void UseSavedCatalog(ProductSettings& product, TrustState trust) {
    std::string cause = TakeFailureCause();
    SavedCatalog saved;
    const SavedState state =
        trust == TrustState::Off
            ? FindSavedCatalog(text::AsciiLowerCopy(product.productId), Now(), saved)
            : SavedState::Missing;
    CGameCatalog games;
    if (state == SavedState::Fresh && games.LoadText(saved.document)) {
        Logger().Warn(text::Format("Using the catalog of the product '%s' saved at %s: %s",
                                   EscapeForLog(product.productId).c_str(),
                                   SavedTime(saved.savedAt).c_str(), EscapeForLog(cause).c_str()));
        product.games = std::move(games);
        product.catalogLoaded = true;
        product.catalogFailure = LOAD_READY;
        product.savedAt = saved.savedAt;
        product.siteFailure = std::move(cause);
        return;
    }
    if (trust != TrustState::Off)
        cause += " The catalog saved for this user is not used while CatalogPublicKeys is set.";
    else if (state == SavedState::Expired)
        cause += " The catalog saved for this user at " + SavedTime(saved.savedAt) +
                 " is older than " + std::to_string(kSavedCatalogDays) + " days.";
    NoteFailureCause(cause);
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
    std::string url, document;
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
    } else if (!product.games.Load(url, DocumentSource::Remote, catalogCheck, &document)) {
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
        else
            SaveLoadedCatalog(product, url, document);
    }
    const bool siteUnread = product.catalogFailure == LOAD_PRODUCT_LIST_FAILED ||
                            product.catalogFailure == LOAD_CATALOG_FAILED;
    if (siteUnread && product.savedCatalogAllowed) UseSavedCatalog(product, trust.state);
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
