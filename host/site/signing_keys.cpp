/*
 * Loads the keys for the site tools. A secret key file is read up to a size limit and parsed, its
 * password is asked for only when the file says it needs one, and then it is unlocked. A public
 * key is tried first as a key line and otherwise read as a file, whose first line that is neither
 * an untrusted comment nor blank is parsed as the key.
 */
#include "host/site/signing_keys.h"

#include <sstream>

#include "host/site/key_password.h"
#include "host/site/site_files.h"
#include "platform/crypto/minisign_text.h"

namespace tgm::site {
std::optional<minisign::SigningKey> LoadSigningKey(const std::string& path, std::string* error) {
    std::optional<std::string> text = ReadWhole(path, minisign::kSecretKeyFileLimit);
    if (!text) {
        *error = "cannot read the secret key " + path;
        return std::nullopt;
    }
    std::string why;
    std::optional<minisign::SecretKeyFile> file = minisign::ParseSecretKeyFile(*text, &why);
    if (!file) {
        *error = path + " is not a minisign secret key: " + why;
        return std::nullopt;
    }
    std::string password;
    // A key without a password is unlocked with an empty string, and no terminal or environment
    // variable is consulted.
    if (file->needsPassword) {
        std::optional<std::string> given = KeyPassword(path, error);
        if (!given) return std::nullopt;
        password = std::move(*given);
    }
    std::optional<minisign::SigningKey> key = minisign::UnlockSecretKey(*file, password, &why);
    // The password copy is wiped right after the unlock attempt, whether or not it succeeded.
    minisign::Wipe(password.data(), password.size());
    if (!key) *error = path + ": " + why;
    return key;
}

std::optional<minisign::PublicKey> ReadPublicKey(const std::string& given, std::string* error) {
    std::string why;
    // The key-line parse is tried first. If the text cannot be read as a file either, the error
    // carries that first parse's reason.
    if (auto key = minisign::ParsePublicKey(given, &why)) return key;
    // Not a key line: a .pub file, whose key line follows its untrusted comment.
    std::optional<std::string> text = ReadWhole(given, minisign::kSignatureFileLimit);
    if (!text) {
        *error = "'" + given + "': " + why + ", nor a .pub file that can be read";
        return std::nullopt;
    }
    std::istringstream lines(*text);
    std::string line;
    // Skips untrusted-comment lines and lines of only spaces, tabs or CRs. When every line is
    // skipped, getline leaves line empty and the parse below reports why.
    while (std::getline(lines, line))
        if (!line.starts_with(minisign::kUntrustedPrefix) &&
            line.find_first_not_of(" \t\r") != std::string::npos)
            break;
    std::optional<minisign::PublicKey> key = minisign::ParsePublicKey(line, &why);
    if (!key) *error = "the key file " + given + " holds no minisign public key: " + why;
    return key;
}

}  // namespace tgm::site
