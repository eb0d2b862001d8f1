/*
 * Parses minisign public keys and signature files into fixed-size structures and checks them with
 * libsodium. ParsePublicKey and ParseSignature use the shared text helpers to split lines, trim
 * blanks and decode base64 of an exact length; on any mismatch they fill *error and give nullopt.
 * Verify takes their results and checks, in order, the key ID, the signature over the message (or
 * its BLAKE2b hash), then the global signature over the first signature plus the trusted comment.
 * KeyIdText formats an ID for its error messages.
 */
#include "platform/crypto/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/crypto/minisign_text.h"

namespace tgm::minisign {
namespace {

// The decoded signature line: two algorithm bytes, the 8-byte key ID and the 64-byte Ed25519
// signature, 74 bytes in all.
constexpr std::size_t kSignatureBlob = 2 + 8 + 64;
// The decoded key line: "Ed", the key ID and the 32-byte key, 42 bytes, the count the error below
// names.
constexpr std::size_t kKeyBlob = 2 + 8 + 32;

}  // namespace

std::optional<PublicKey> ParsePublicKey(std::string_view line, std::string* error) {
    line = Trim(line);
    // DecodeBase64 refuses any other length, so the fixed offsets below always stay inside the
    // blob.
    auto blob = DecodeBase64(line, kKeyBlob);
    if (!blob) {
        *error = "not a minisign public key (the base64 of 42 bytes)";
        return std::nullopt;
    }
    // Only the "Ed" tag is accepted for a key; a key line tagged "ED" is refused here.
    if ((*blob)[0] != 'E' || (*blob)[1] != 'd') {
        *error = "not an Ed25519 minisign public key";
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.id.data(), blob->data() + 2, key.id.size());
    std::memcpy(key.key.data(), blob->data() + 10, key.key.size());
    return key;
}

std::optional<Signature> ParseSignature(std::string_view file, std::string* error) {
    auto fail = [error](std::string why) {
        *error = std::move(why);
        return std::nullopt;
    };
    // The size cap comes first, so a larger input is never split into lines.
    if (file.size() > kSignatureFileLimit)
        return fail("the signature file is larger than " + std::to_string(kSignatureFileLimit) +
                    " bytes");
    std::string_view rest = file, untrusted, encoded, trusted, encodedGlobal, extra;
    if (!NextLine(rest, untrusted) || !NextLine(rest, encoded) || !NextLine(rest, trusted) ||
        !NextLine(rest, encodedGlobal))
        return fail("the signature file has fewer than its four lines");
    // Lines after the fourth pass only when blank, so a trailing newline or empty lines at the end
    // are accepted.
    while (NextLine(rest, extra))
        if (!Trim(extra).empty()) return fail("the signature file has more than its four lines");
    if (untrusted.substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
        return fail("the signature file does not start with an untrusted comment");
    if (untrusted.size() > kCommentLineLimit)
        return fail("the untrusted comment is longer than its line may be (" +
                    std::to_string(kCommentLineLimit) + " bytes)");
    if (trusted.substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
        return fail("the signature file's third line is not a trusted comment");
    if (trusted.size() > kCommentLineLimit)
        return fail("the trusted comment is longer than its line may be (" +
                    std::to_string(kCommentLineLimit) + " bytes)");

    // The signature line is trimmed of blanks and a final carriage return before decoding; its
    // two-byte tag then picks prehashed ("ED") or not ("Ed").
    auto blob = DecodeBase64(Trim(encoded), kSignatureBlob);
    if (!blob) return fail("the signature line is not the base64 of a minisign signature");
    Signature signature;
    if ((*blob)[0] == 'E' && (*blob)[1] == 'D')
        signature.prehashed = true;
    else if ((*blob)[0] == 'E' && (*blob)[1] == 'd')
        signature.prehashed = false;
    else
        return fail("the signature's algorithm is neither Ed25519 nor Ed25519 of a hash");
    std::memcpy(signature.keyId.data(), blob->data() + 2, signature.keyId.size());
    std::memcpy(signature.signature.data(), blob->data() + 10, signature.signature.size());
    // The global signature must decode to exactly 64 bytes, so copying global->size() bytes fills
    // globalSignature.
    auto global = DecodeBase64(Trim(encodedGlobal), signature.globalSignature.size());
    if (!global) return fail("the trusted comment's signature is not the base64 of 64 bytes");
    std::memcpy(signature.globalSignature.data(), global->data(), global->size());
    // The comment keeps every byte after the prefix, blanks included, because those exact bytes
    // are what the global signature covers.
    signature.trustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
    return signature;
}

bool Verify(const Signature& signature, const PublicKey& key, std::string_view message,
            std::string* error) {
    if (!SodiumReady()) {
        *error = "the signature library could not start";
        return false;
    }
    // A key mismatch fails before any hashing, and the message names both IDs.
    if (signature.keyId != key.id) {
        *error =
            "signed by key " + KeyIdText(signature.keyId) + ", not by key " + KeyIdText(key.id);
        return false;
    }
    auto bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    unsigned long long length = message.size();
    // For a prehashed signature the Ed25519 check runs over the unkeyed 64-byte BLAKE2b hash of
    // the message instead of the message itself.
    if (signature.prehashed) {
        crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
        bytes = hash.data();
        length = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), bytes, length, key.key.data()) !=
        0) {
        *error = "the signature does not match the document";
        return false;
    }
    // The global signature covers the 64 signature bytes followed directly by the trusted
    // comment's bytes, with no separator; Sign builds the same sequence.
    std::vector<unsigned char> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), covered.data(),
                                    covered.size(), key.key.data()) != 0) {
        *error = "the trusted comment's signature does not match it";
        return false;
    }
    return true;
}

std::string KeyIdText(const KeyId& id) {
    // minisign shows the ID as a little-endian number.
    std::string text;
    char digits[3];
    // Walking the ID from its last byte to its first prints it as a little-endian number: ID bytes
    // 01 02 03 04 05 06 07 08 give "0807060504030201"; the 3-byte buffer holds two digits and the
    // NUL.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

}  // namespace tgm::minisign
