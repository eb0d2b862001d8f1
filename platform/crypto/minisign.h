#pragma once
// Detached signatures in minisign's format, checked with libsodium (Ed25519, the file's BLAKE2b
// hash for "ED" signatures, the file itself for legacy "Ed" ones).
//
// A public key is one base64 line: "Ed", an 8-byte key ID and the 32-byte key. A signature file
// is four lines: "untrusted comment: ...", the base64 of the algorithm, the signer's key ID and
// the 64-byte signature, "trusted comment: ...", and the base64 of the signature over the first
// signature and the trusted comment. Only the trusted comment is covered by the key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tgm::minisign {

// The largest signature file read: minisign writes about 300 bytes.
inline constexpr std::size_t kSignatureFileLimit = 4096;
// The longest comment line, its prefix included.
inline constexpr std::size_t kCommentLineLimit = 1024;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": the signature is over the file's BLAKE2b-512 hash
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> globalSignature{};
};

// A key line (blanks around it ignored); nullopt with *error saying why it is not a key.
std::optional<PublicKey> ParsePublicKey(std::string_view line, std::string* error);

// A signature file; nullopt with *error saying what is wrong with it.
std::optional<Signature> ParseSignature(std::string_view file, std::string* error);

// True when key made both signatures over message and the trusted comment; *error says which
// check failed otherwise. The key IDs must match.
bool Verify(const Signature& signature, const PublicKey& key, std::string_view message,
            std::string* error);

// A key ID as minisign prints it: 16 upper-case hexadecimal digits.
std::string KeyIdText(const KeyId& id);

}  // namespace tgm::minisign
