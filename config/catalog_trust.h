#pragma once
// The machine's trust in a site's signatures. CatalogPublicKeys (REG_MULTI_SZ in the control's
// settings key of HKEY_LOCAL_MACHINE, one minisign public key a line; two or three let a site
// rotate its key) turns the check on; without it documents are read as they come. The highest
// catalog version accepted for each product is kept per user (HKEY_CURRENT_USER), so a catalog
// older than one already seen is refused.

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/signed_document.h"

namespace tgm {

inline constexpr char kCatalogPublicKeysValue[] = "CatalogPublicKeys";
// Under the control's settings key of the user's hive; one REG_QWORD per product.
inline constexpr char kCatalogVersionsSubkey[] = "CatalogVersions";

enum class TrustState { Off, On, Broken };

struct CatalogTrust {
    TrustState state = TrustState::Off;
    SignatureCheck check;  // the keys, and the lowest catalog version the product may have
};

// Reads the keys of the control's settings key and, for productId, the version seen last. A
// line that is not a key makes the trust Broken, with an Error line saying which: then nothing
// is loaded, rather than a list of keys that is not what the administrator meant.
CatalogTrust ReadCatalogTrust(const std::string& controlKeyPath, const std::string& productId);

// Keeps version as the highest seen for productId, unless a higher one is kept already.
void RecordCatalogVersion(const std::string& controlKeyPath, const std::string& productId,
                          std::int64_t version);

}  // namespace tgm
