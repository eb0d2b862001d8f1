/*
 * Puts a rising version into the signature beside each document. NextVersion reads the signature
 * file at SignatureOf (the document's path plus kSignatureSuffix) through ReadWhole and
 * minisign::ParseSignature, and returns its trusted version plus one. WriteSignature takes that
 * version into the trusted comment and writes the signature through WriteWhole.
 */
#include "host/site/site_signatures.h"

#include <cstdint>
#include <ctime>

#include "catalog/signed_document.h"
#include "host/site/site_files.h"

namespace tgm::site {

std::filesystem::path SignatureOf(const std::filesystem::path& document) {
    std::filesystem::path signature = document;
    signature += kSignatureSuffix;
    return signature;
}

std::optional<std::int64_t> NextVersion(const std::filesystem::path& document, std::string* error) {
    const std::filesystem::path file = SignatureOf(document);
    std::error_code ec;
    // Only a signature file that surely does not exist starts at 1; when exists itself fails, ec
    // stays set, parsing is skipped and the message says it cannot be read.
    if (!std::filesystem::exists(file, ec) && !ec) return 1;
    std::optional<std::string> text = ReadWhole(file, minisign::kSignatureFileLimit);
    std::string why = "it cannot be read";
    std::optional<minisign::Signature> signature;
    if (!ec && text) signature = minisign::ParseSignature(*text, &why);
    std::optional<std::int64_t> version;
    if (signature) {
        // why always holds the reason for the stage reached; it is set here in case TrustedVersion
        // finds no version.
        version = TrustedVersion(signature->trustedComment);
        why = "its trusted comment has no version (version:N)";
    }
    // Adding one to INT64_MAX would overflow, so that version is refused too.
    if (version == INT64_MAX) {
        version.reset();
        why = "its version is the highest there can be";
    }
    if (!version) {
        *error = "cannot tell the version of " + file.string() + ": " + why +
                 " (move it away to start again at version 1)";
        return std::nullopt;
    }
    return *version + 1;
}

bool WriteSignature(const minisign::SigningKey& key, const std::filesystem::path& document,
                    const std::string& text, std::int64_t version, std::string* error) {
    const std::string comment = std::string(kVersionWord) + std::to_string(version) +
                                "\ttimestamp:" + std::to_string(std::time(nullptr)) +
                                "\tfile:" + document.filename().string();
    return WriteWhole(SignatureOf(document), key.Sign(text, comment), error);
}

}  // namespace tgm::site
