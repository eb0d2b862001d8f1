/*
 * Checks files against catalog digest strings and produces such strings. ParseCatalogDigest splits
 * off the prefix and checks the digit count. VerifyOpenFileDigest hashes the open descriptor with
 * the chosen algorithm into hexadecimal and compares it to the catalog's digits regardless of
 * case. VerifyFileDigest and CatalogDigestOfFile open the path read-only, and UniqueFd closes it.
 * An empty expected digest passes without reading the file.
 */
#include "transfer/file_digest.h"

#include <fcntl.h>

#include "platform/base/text.h"
#include "platform/base/unique_fd.h"
#include "platform/crypto/sha256.h"
#include "transfer/sha1.h"

namespace tgm {
namespace {

constexpr std::string_view kSha256Prefix = "sha256:";
constexpr std::string_view kSha1Prefix = "sha1:";

bool AllHex(std::string_view digits) {
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Lower-case hexadecimal digits; empty when the file can't be read.
std::string Sha1Digits(int file) {
    CSHA1 sha;
    if (!sha.HashOpenFile(file)) return "";
    sha.Final();
    std::string report, digits;
    sha.ReportHash(report, CSHA1::REPORT_HEX);
    // Drops any spaces in the hex report and lowers the letters, giving the same plain form the
    // SHA-256 path returns.
    for (char c : report)
        if (c != ' ') digits += text::AsciiLower(c);
    return digits;
}

std::string Sha256Digits(int file) {
    auto digest = crypto::Sha256OfOpenFile(file);
    // A failed hash yields an empty string, which each caller treats as failure.
    return digest ? crypto::HexText(*digest) : "";
}

}  // namespace

std::optional<CatalogDigest> ParseCatalogDigest(std::string_view digest) {
    auto prefixed = [&](std::string_view prefix, std::size_t length,
                        DigestAlgorithm algorithm) -> std::optional<CatalogDigest> {
        // For example, "sha1:" followed by 40 hex digits gives SHA-1 with those digits, while
        // "sha1:abc" has 3 digits and yields nullopt.
        std::string_view digits = digest.substr(prefix.size());
        if (digits.size() != length || !AllHex(digits)) return std::nullopt;
        return CatalogDigest{algorithm, std::string(digits)};
    };
    if (digest.starts_with(kSha256Prefix))
        return prefixed(kSha256Prefix, 64, DigestAlgorithm::Sha256);
    if (digest.starts_with(kSha1Prefix)) return prefixed(kSha1Prefix, 40, DigestAlgorithm::Sha1);
    // Unprefixed text, even non-hex, becomes SHA-1 digits unchecked.
    return CatalogDigest{DigestAlgorithm::Sha1, std::string(digest)};
}

bool VerifyOpenFileDigest(int file, const std::string& expected) {
    // Empty is accepted here, so ParseCatalogDigest never parses an empty digest.
    if (expected.empty()) return true;
    std::optional<CatalogDigest> wanted = ParseCatalogDigest(expected);
    if (!wanted) return false;
    const std::string actual =
        wanted->algorithm == DigestAlgorithm::Sha256 ? Sha256Digits(file) : Sha1Digits(file);
    return !actual.empty() && text::AsciiIEquals(wanted->digits, actual);
}

bool VerifyFileDigest(const std::string& path, const std::string& expected) {
    if (expected.empty()) return true;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return file.valid() && VerifyOpenFileDigest(file.get(), expected);
}

std::string CatalogDigestOfFile(const std::string& path, DigestAlgorithm algorithm) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return "";
    // SHA-1 comes back without a prefix and SHA-256 with one, so ParseCatalogDigest reads each
    // result back as the algorithm that made it.
    if (algorithm == DigestAlgorithm::Sha1) return Sha1Digits(file.get());
    const std::string digits = Sha256Digits(file.get());
    return digits.empty() ? "" : std::string(kSha256Prefix) + digits;
}

}  // namespace tgm
