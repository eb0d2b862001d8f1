#pragma once
// Documents a site signs. Where the machine trusts signing keys, a product list or a catalog is
// believed only with a valid detached minisign signature at its URL + ".minisig" by one of those
// keys, whose trusted comment carries "version:N"; a catalog's N may not be lower than the
// version already accepted for its product.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/minisign.h"

namespace tgm {

// A document's signature is at its URL with this added.
inline constexpr char kSignatureSuffix[] = ".minisig";
// The word of a trusted comment that gives the document's version: "version:N".
inline constexpr std::string_view kVersionWord = "version:";

struct SignatureCheck {
    std::vector<minisign::PublicKey> keys;  // the document must be signed by one of them
    std::int64_t lowestVersion = 0;         // a lower version is a rollback
    std::int64_t version = 0;               // set to the accepted document's version
};

// Fetches the signature of the document at url and checks content against it. False with
// *reason saying why the document is not believed.
bool CheckDocumentSignature(const std::string& url, std::string_view content, SignatureCheck& check,
                            std::string* reason);

// The N of a "version:N" word of a trusted comment (words are split by blanks and tabs).
std::optional<std::int64_t> TrustedVersion(std::string_view trustedComment);

}  // namespace tgm
