/*
 * Reads the machine's signing keys from HKEY_LOCAL_MACHINE and the user's highest accepted catalog
 * version per product from HKEY_CURRENT_USER. From these it builds the CatalogTrust whose
 * SignatureCheck the loaders use. ReadCatalogTrust gives Off when the value is absent. It gives
 * Broken for any line that isn't a key, or for no lines at all. Otherwise it gives On, with keys
 * and lowestVersion filled. RecordCatalogVersion only ever raises the stored number. Product IDs
 * are lower-cased as value names on both paths, so IDs differing only in case share one version.
 */
#include "config/catalog_trust.h"

#include <vector>

#include "logging/log_escape.h"
#include "logging/logger.h"
#include "platform/base/text.h"
#include "platform/registry/unique_key.h"

namespace tgm {
namespace {

// The lines of a REG_MULTI_SZ value; nullopt when there is none (or it is of another type).
std::optional<std::vector<std::string>> ReadLines(const std::string& keyPath, const char* name) {
    registry::UniqueKey key;
    // A missing settings key gives nullopt, which leaves the trust Off.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // The first query only learns the size; a value that grows before the second query makes that
    // query fail, giving nullopt.
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::string data(size, '\0');
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    // After the second query, size holds the bytes actually written.
    data.resize(size);
    // A value of another type is still the administrator's attempt at keys: read its text.
    std::vector<std::string> lines;
    for (std::string_view rest = data; !rest.empty();) {
        // NUL and newline both end a line, so a REG_MULTI_SZ and pasted multi-line text split
        // alike. "A\0B\0\0" yields A and B; the empty lines from the closing NULs are dropped.
        std::size_t end = rest.find_first_of(std::string_view("\0\n", 2));
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // The comment line of a pasted .pub file is not a key line.
        if (!line.empty() && !line.starts_with("untrusted comment:")) lines.emplace_back(line);
    }
    // A value that is present but holds nothing gives an empty list, not nullopt, so the trust
    // becomes Broken below rather than Off.
    return lines;
}

std::string VersionsKey(const std::string& controlKeyPath) {
    return controlKeyPath + "\\" + kCatalogVersionsSubkey;
}

// Gives 0 when the key or value is missing or is not an 8-byte REG_QWORD. No stored version thus
// lets any version through.
std::int64_t ReadVersion(const std::string& controlKeyPath, const std::string& productId) {
    registry::UniqueKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, VersionsKey(controlKeyPath).c_str(), 0, KEY_READ,
                      key.put()) != ERROR_SUCCESS)
        return 0;
    DWORD type = REG_NONE;
    std::int64_t version = 0;
    DWORD size = sizeof version;
    if (RegQueryValueExA(key.get(), text::AsciiLowerCopy(productId).c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&version), &size) != ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof version)
        return 0;
    return version;
}

}  // namespace

CatalogTrust ReadCatalogTrust(const std::string& controlKeyPath, const std::string& productId) {
    CatalogTrust trust;
    std::optional<std::vector<std::string>> lines =
        ReadLines(controlKeyPath, kCatalogPublicKeysValue);
    if (!lines) return trust;
    trust.state = TrustState::On;
    for (const std::string& line : *lines) {
        std::string error;
        std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(line, &error);
        if (!key) {
            // The first bad line stops the scan; keys parsed before it stay in check, but the
            // state says Broken.
            trust.state = TrustState::Broken;
            Logger().Error(text::Format("CatalogPublicKeys holds a line that is %s: %s.",
                                        error.c_str(), EscapeForLog(line).c_str()));
            return trust;
        }
        trust.check.keys.push_back(*key);
    }
    if (trust.check.keys.empty()) {
        trust.state = TrustState::Broken;
        Logger().Error("CatalogPublicKeys is set but holds no key.");
        return trust;
    }
    // The version is read only once the trust is On; Off and Broken leave lowestVersion at 0.
    trust.check.lowestVersion = ReadVersion(controlKeyPath, productId);
    return trust;
}

void RecordCatalogVersion(const std::string& controlKeyPath, const std::string& productId,
                          std::int64_t version) {
    // With 9 stored, recording 8 or 9 writes nothing, and 10 writes 10.
    if (version <= ReadVersion(controlKeyPath, productId)) return;
    registry::UniqueKey key;
    // CatalogVersions is created when missing; a failure here or in the write below is silent.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, VersionsKey(controlKeyPath).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key.get(), text::AsciiLowerCopy(productId).c_str(), 0, REG_QWORD,
                   reinterpret_cast<const BYTE*>(&version), sizeof version);
}

}  // namespace tgm
