/*
 * Fetches a document's detached signature and accepts the document's bytes only when the signature
 * parses, names a key ID found among the check's keys, verifies against those exact bytes, and
 * carries a trusted version no lower than the check's lowest. FetchSignatureFile reads over http
 * or https through the inet fetch, or from a local path or file URL. CheckDocumentSignature runs
 * the steps in that order and writes the accepted version back into the caller's SignatureCheck.
 * Each refusal leaves its text in *reason.
 */
#include "catalog/signed_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/base/unique_fd.h"
#include "platform/inet/inet.h"
#include "platform/xml/xml.h"

namespace tgm {
namespace {

// The signature file at address, read up to one byte past the limit so that a larger one shows.
std::optional<std::string> FetchSignatureFile(const std::string& address, std::string* reason) {
    // The extra byte tells a file of exactly kSignatureFileLimit bytes apart from a larger one,
    // which fills the whole buffer.
    const std::size_t readLimit = minisign::kSignatureFileLimit + 1;
    const std::string scheme = xml::UrlScheme(address);
    if (scheme == "http" || scheme == "https") {
        inet::FetchResult fetched = inet::FetchDocument(address, xml::kDefaultAgent, readLimit);
        // A fetch that stopped for size becomes readLimit newlines, one byte past the limit. The
        // signature parser then sees an oversized text rather than a fetch failure.
        if (!fetched.ok && fetched.error == ERROR_INTERNET_DOCUMENT_TOO_LARGE)
            return std::string(readLimit, '\n');
        if (!fetched.ok) {
            *reason = "its signature " + address + " could not be fetched: " + fetched.reason;
            return std::nullopt;
        }
        // Only a 2xx reply is a signature; a 404 page, for example, is not parsed as one.
        if (fetched.status < 200 || fetched.status > 299) {
            *reason = "its signature " + address + " could not be fetched: the server answered " +
                      std::to_string(fetched.status);
            return std::nullopt;
        }
        return std::move(fetched.body);
    }
    // An address without a scheme is used as a path as it stands. A file URL is turned into its
    // path. A file URL that can't be converted, or any other scheme, is refused.
    std::string path = address;
    if (scheme == "file" && !xml::FileUrlPath(address, path)) path.clear();
    if (path.empty() || (!scheme.empty() && scheme != "file")) {
        *reason = "its signature " + address + " is not at an address that can be read";
        return std::nullopt;
    }
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    std::string body(readLimit, '\0');
    std::size_t have = 0;
    // Reading stops when the buffer is full or at end of file. EINTR is retried; any other error
    // or a zero read keeps what was read so far.
    while (file.valid() && have < body.size()) {
        ssize_t got = ::read(file.get(), body.data() + have, body.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    // The loop never runs for a failed open, so errno still holds open's error here.
    if (!file.valid()) {
        *reason = "its signature " + address + " could not be read: " + std::strerror(errno);
        return std::nullopt;
    }
    body.resize(have);
    return body;
}

}  // namespace

// Returns the first word that is "version:" followed only by decimal digits. For "ts:17
// version:12", the result is 12. "version:12a" fails because `at` stops before the 'a'. A minus
// sign or an overflow is also skipped, and a later word may still match. Doubled blanks make empty
// words, which never match.
std::optional<std::int64_t> TrustedVersion(std::string_view comment) {
    while (!comment.empty()) {
        std::size_t end = comment.find_first_of(" \t");
        std::string_view word = comment.substr(0, end);
        // When no blank remains, the rest is the last word and the view is emptied, which ends the
        // loop.
        comment.remove_prefix(end == std::string_view::npos ? comment.size() : end + 1);
        if (!word.starts_with(kVersionWord)) continue;
        word.remove_prefix(kVersionWord.size());
        std::int64_t version = 0;
        auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), version);
        if (error == std::errc() && at == word.data() + word.size() && version >= 0) return version;
    }
    return std::nullopt;
}

bool CheckDocumentSignature(const std::string& url, std::string_view content, SignatureCheck& check,
                            std::string* reason) {
    std::optional<std::string> file = FetchSignatureFile(url + kSignatureSuffix, reason);
    if (!file) return false;
    std::string why;
    std::optional<minisign::Signature> signature = minisign::ParseSignature(*file, &why);
    if (!signature) {
        *reason = why;
        return false;
    }
    const minisign::PublicKey* signer = nullptr;
    for (const auto& key : check.keys)
        if (key.id == signature->keyId) signer = &key;
    if (!signer) {
        *reason = "it is signed by key " + minisign::KeyIdText(signature->keyId) +
                  ", which is not in CatalogPublicKeys";
        return false;
    }
    if (!minisign::Verify(*signature, *signer, content, &why)) {
        *reason = why;
        return false;
    }
    std::optional<std::int64_t> version = TrustedVersion(signature->trustedComment);
    if (!version) {
        *reason = "its signature's trusted comment has no version (version:N)";
        return false;
    }
    // An equal version passes, so the same catalog loads again. With lowestVersion 7, version 7 is
    // accepted and 6 refused.
    if (*version < check.lowestVersion) {
        *reason = "version " + std::to_string(*version) +
                  " is older than the catalog already seen (version " +
                  std::to_string(check.lowestVersion) + ")";
        return false;
    }
    // The version is written only on success, for the caller to read afterwards.
    check.version = *version;
    return true;
}

}  // namespace tgm
