#pragma once
// The check of a downloaded file against the digest the catalog gives for it. A catalog names
// SHA-256 as "sha256:" and 64 hexadecimal digits, SHA-1 as "sha1:" and 40; a digest without a
// prefix is SHA-1 as catalogs have always written it.

#include <optional>
#include <string>
#include <string_view>

namespace tgm {

enum class DigestAlgorithm { Sha1, Sha256 };

struct CatalogDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::Sha1;
    std::string digits;  // as written, without the prefix
};

// What a catalog's non-empty Digest asks for; nullopt for a prefixed digest whose digits are not
// 64 (SHA-256) or 40 (SHA-1) hexadecimal ones. Unprefixed text is taken as it stands: it is
// compared, not checked, so a malformed one simply never matches.
std::optional<CatalogDigest> ParseCatalogDigest(std::string_view digest);

// True when expected is empty, or when the file's digest equals expected's digits regardless of
// letter case. A missing or unreadable file, or a malformed prefixed digest, fails.
bool VerifyFileDigest(const std::string& path, const std::string& expected);
// The same for a file open for reading (read from its start).
bool VerifyOpenFileDigest(int file, const std::string& expected);

// The Digest a catalog gives the file: "sha256:" and 64 lower-case hexadecimal digits, or for
// SHA-1 the 40 digits alone, as controls of the older kind read them. Empty when the file can't
// be read.
std::string CatalogDigestOfFile(const std::string& path, DigestAlgorithm algorithm);

}  // namespace tgm
