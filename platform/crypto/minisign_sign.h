#pragma once
// Signing in minisign's format with a secret key file as the minisign tool writes it, through
// libsodium alone: Ed25519 over the document's BLAKE2b-512 hash ("ED"), and a second signature
// over the first and the trusted comment.
//
// A key file is an untrusted comment line and the base64 of "Ed", the key derivation ("Sc" for
// scrypt, two zero bytes for a key made without a password), "B2", a 32-byte salt, scrypt's
// opslimit and memlimit (8 bytes each, little-endian), then the 8-byte key ID, the 64-byte secret
// key and a 32-byte BLAKE2b checksum of "Ed", ID and key; these last three are XORed with the
// scrypt of the password when there is one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crypto/minisign.h"

namespace tgm::minisign {

// The largest secret key file read: the tool writes about 270 bytes.
inline constexpr std::size_t kSecretKeyFileLimit = 4096;

// Zeroes bytes in a way the compiler keeps.
void Wipe(void* bytes, std::size_t size);

// Bytes of a secret, zeroed when they go.
template <std::size_t N>
struct SecretBytes {
    std::array<std::uint8_t, N> bytes{};
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { Wipe(bytes.data(), bytes.size()); }
};

// The ID, secret key and checksum of a key file, as stored (sealed when it has a password).
inline constexpr std::size_t kSealedKeySize = 8 + 64 + 32;

struct SecretKeyFile {
    bool needsPassword = false;
    std::array<std::uint8_t, 32> salt{};
    std::uint64_t opsLimit = 0, memLimit = 0;
    SecretBytes<kSealedKeySize> sealed;
};

// A secret key file's text; nullopt with *error saying what is wrong with it.
std::optional<SecretKeyFile> ParseSecretKeyFile(std::string_view file, std::string* error);

class SigningKey {
  public:
    const KeyId& Id() const { return id_; }

    // The signature file of message: the untrusted comment names the key; trustedComment is one
    // line, without its "trusted comment: " prefix.
    std::string Sign(std::string_view message, std::string_view trustedComment) const;

  private:
    friend std::optional<SigningKey> UnlockSecretKey(const SecretKeyFile&, std::string_view,
                                                     std::string*);
    KeyId id_{};
    SecretBytes<64> secret_;  // libsodium's form: the seed, then the public key
};

// The key of file, unsealed with password when it has one (password is not used otherwise).
// Nullopt with *error for a wrong password or a damaged key, or when the password's scrypt
// could not be computed.
std::optional<SigningKey> UnlockSecretKey(const SecretKeyFile& file, std::string_view password,
                                          std::string* error);

}  // namespace tgm::minisign
