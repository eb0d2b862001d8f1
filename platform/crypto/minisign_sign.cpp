/*
 * Reads a minisign secret key file, unseals it with the password's scrypt and signs documents with
 * the key. ParseSecretKeyFile only decodes the layout and bounds the scrypt limits, keeping the
 * sealed bytes. UnlockSecretKey then derives the XOR stream and checks the checksum and that the
 * key's halves agree. Only after that does it build a SigningKey, being the friend that fills its
 * private fields. Sign writes a whole four-line signature file in the form ParseSignature reads;
 * secret bytes are held in SecretBytes, which zero themselves when destroyed.
 */
#include "platform/crypto/minisign_sign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/crypto/minisign_text.h"

namespace tgm::minisign {
namespace {

// The header before the sealed part: "Ed", the derivation tag, "B2", the 32-byte salt and the two
// 8-byte scrypt limits, 56 bytes, with the limits at offsets 38 and 46.
constexpr std::size_t kHeader = 2 + 2 + 2 + 32 + 8 + 8;
constexpr std::size_t kKeyFileBlob = kHeader + kSealedKeySize;
// Offsets within the 104 sealed or unsealed bytes: the ID at 0, the secret key at 8 and the
// checksum at 72.
constexpr std::size_t kIdAt = 0, kSecretAt = 8, kChecksumAt = 8 + 64;
// The tool asks scrypt for 2^25 operations in 1 GiB; four times that is the most a key may ask,
// so that a damaged file cannot take all memory or hang.
constexpr std::uint64_t kMostOps = 4ull * crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr std::uint64_t kMostMemory = 4ull * crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;

// Folds the 8 bytes from the most significant down: bytes 00 04 00 00 00 00 00 00 give 0x400, that
// is 1024.
std::uint64_t LittleEndian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// BLAKE2b-256 of "Ed", the key ID and the secret key: what the key file keeps to tell a wrong
// password.
std::array<std::uint8_t, 32> Checksum(const std::uint8_t* key) {
    std::array<std::uint8_t, 32> sum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sum.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
    // The ID and the secret key lie next to each other, so one update of 72 bytes from offset 0
    // covers both.
    crypto_generichash_update(&state, key + kIdAt, 8 + 64);
    crypto_generichash_final(&state, sum.data(), sum.size());
    return sum;
}

// Whether the public half of the secret key is the one its seed makes.
bool HalvesAgree(const std::uint8_t* secret) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    SecretBytes<crypto_sign_SECRETKEYBYTES> again;
    // The first 32 bytes of the secret are the seed; the pair is made again from it and its public
    // key compared with bytes 32 to 63, which also catches a wrong password when the checksum is
    // skipped.
    crypto_sign_seed_keypair(publicKey.data(), again.bytes.data(), secret);
    return sodium_memcmp(publicKey.data(), secret + 32, publicKey.size()) == 0;
}

}  // namespace

void Wipe(void* bytes, std::size_t size) { sodium_memzero(bytes, size); }

std::optional<SecretKeyFile> ParseSecretKeyFile(std::string_view file, std::string* error) {
    auto fail = [error](std::string why) {
        *error = std::move(why);
        return std::nullopt;
    };
    if (file.size() > kSecretKeyFileLimit)
        return fail("a secret key file is not larger than " + std::to_string(kSecretKeyFileLimit) +
                    " bytes");
    std::string_view rest = file, comment, encoded;
    // Only the first two lines are read; whatever follows the key line is ignored.
    if (!NextLine(rest, comment) || !comment.starts_with(kUntrustedPrefix) ||
        !NextLine(rest, encoded))
        return fail("it does not start with an untrusted comment and the key's line");
    auto blob = DecodeBase64(Trim(encoded), kKeyFileBlob);
    if (!blob) return fail("its key line is not the base64 of a minisign secret key");
    const std::uint8_t* bytes = blob->data();
    SecretKeyFile key;
    if (std::memcmp(bytes, "Ed", 2) != 0) return fail("it is not an Ed25519 key");
    // Two zero bytes mean no password and leave needsPassword false; any other tag fails.
    if (std::memcmp(bytes + 2, "Sc", 2) == 0)
        key.needsPassword = true;
    else if (bytes[2] != 0 || bytes[3] != 0)
        return fail("its key derivation is neither scrypt nor none");
    if (std::memcmp(bytes + 4, "B2", 2) != 0) return fail("its checksum is not BLAKE2b");
    std::memcpy(key.salt.data(), bytes + 6, key.salt.size());
    key.opsLimit = LittleEndian(bytes + 38);
    key.memLimit = LittleEndian(bytes + 46);
    // The limits are bounded only when scrypt will run, so a key without a password may carry any
    // values there.
    if (key.needsPassword && (key.opsLimit > kMostOps || key.memLimit > kMostMemory))
        return fail("its password's scrypt asks for more work than a minisign key does");
    std::memcpy(key.sealed.bytes.data(), bytes + kHeader, kSealedKeySize);
    // The decoded vector held the sealed key, so it is zeroed before it is freed; the copy kept
    // lives in SecretBytes.
    Wipe(blob->data(), blob->size());
    return key;
}

std::optional<SigningKey> UnlockSecretKey(const SecretKeyFile& file, std::string_view password,
                                          std::string* error) {
    if (!SodiumReady()) {
        *error = "the signature library could not start";
        return std::nullopt;
    }
    // A working copy, so file stays sealed and can be unlocked again, for example with another
    // password.
    SecretBytes<kSealedKeySize> key = file.sealed;
    if (file.needsPassword) {
        SecretBytes<kSealedKeySize> stream;
        // scrypt stretches the password with the file's salt and limits into 104 bytes, one for
        // each sealed byte.
        if (crypto_pwhash_scryptsalsa208sha256(stream.bytes.data(), stream.bytes.size(),
                                               password.data(), password.size(), file.salt.data(),
                                               file.opsLimit, file.memLimit) != 0) {
            *error = "the password's scrypt could not be computed (it needs " +
                     std::to_string(file.memLimit >> 20) + " MiB of memory)";
            return std::nullopt;
        }
        // XORing with the stream unseals the ID, the secret key and the checksum in one pass.
        for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] ^= stream.bytes[i];
    }
    const std::uint8_t* bytes = key.bytes.data();
    const auto sum = Checksum(bytes);
    const std::uint8_t* stored = bytes + kChecksumAt;
    // The tool of some versions leaves the checksum of a key without a password at zero.
    const bool noSum = !file.needsPassword &&
                       std::all_of(stored, stored + 32, [](std::uint8_t b) { return b == 0; });
    // A wrong password gives garbage bytes, so the checksum, or the seed check when the checksum
    // is zero, fails; with a password the error blames it, without one the same failure means the
    // key is damaged.
    if ((!noSum && sodium_memcmp(sum.data(), stored, sum.size()) != 0) ||
        !HalvesAgree(bytes + kSecretAt)) {
        *error = file.needsPassword ? "wrong password for the secret key"
                                    : "the secret key is damaged (its checksum does not match)";
        return std::nullopt;
    }
    SigningKey signing;
    // The ID comes from the unsealed bytes, so it is covered by the checksum.
    std::memcpy(signing.id_.data(), bytes + kIdAt, signing.id_.size());
    std::memcpy(signing.secret_.bytes.data(), bytes + kSecretAt, signing.secret_.bytes.size());
    return signing;
}

std::string SigningKey::Sign(std::string_view message, std::string_view trustedComment) const {
    // Sign always makes the prehashed "ED" form: Ed25519 over the unkeyed 64-byte BLAKE2b hash of
    // the message.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    std::array<std::uint8_t, 2 + 8 + crypto_sign_BYTES> blob{'E', 'D'};
    std::memcpy(blob.data() + 2, id_.data(), id_.size());
    std::uint8_t* signature = blob.data() + 2 + id_.size();
    // The signature is written straight into the blob after the tag and the ID.
    crypto_sign_detached(signature, nullptr, hash.data(), hash.size(), secret_.bytes.data());

    // The global signature covers the signature bytes followed by the comment, the sequence Verify
    // rebuilds.
    std::vector<std::uint8_t> covered(signature, signature + crypto_sign_BYTES);
    covered.insert(covered.end(), trustedComment.begin(), trustedComment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(),
                         secret_.bytes.data());

    // The comment goes out as given after its prefix, so it must stay one line to keep the
    // four-line layout ParseSignature expects.
    return std::string(kUntrustedPrefix) + "signature from secret key " + KeyIdText(id_) + "\n" +
           EncodeBase64(blob.data(), blob.size()) + "\n" + std::string(kTrustedPrefix) +
           std::string(trustedComment) + "\n" + EncodeBase64(global.data(), global.size()) + "\n";
}

}  // namespace tgm::minisign
