#pragma once
// The signatures `tgm site make --sign` writes beside a site's documents: DOCUMENT.minisig, whose
// trusted comment carries the document's version, raised with each signature so that a control
// that has seen one takes no older one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/crypto/minisign_sign.h"

namespace tgm::site {

// The version the document's next signature gets: one above that of the signature beside it, 1
// when there is none. Nullopt with *error when that signature or its version can't be read: a
// lower version than one published would be refused by the controls that saw it.
std::optional<std::int64_t> NextVersion(const std::filesystem::path& document, std::string* error);

// Signs text, the content of document, and writes its signature beside it; false with *error
// naming the file otherwise.
bool WriteSignature(const minisign::SigningKey& key, const std::filesystem::path& document,
                    const std::string& text, std::int64_t version, std::string* error);

// The signature file of document.
std::filesystem::path SignatureOf(const std::filesystem::path& document);

}  // namespace tgm::site
