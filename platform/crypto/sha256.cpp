/*
 * Wraps OpenSSL's EVP digest interface as an incremental SHA-256 hasher, with helpers that hash a
 * buffer or an open descriptor and write a digest as hex. The EVP context sits behind a private
 * Context, and its deleter frees it when the Sha256 goes.
 */
#include "platform/crypto/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace tgm::crypto {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    // EVP_MD_CTX_new can return null; the constructor checks for it.
    std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // Only allocation can fail here; the digest itself is always there.
    if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t length) {
    EVP_DigestUpdate(context_->md.get(), data, length);
}

Sha256Digest Sha256::Final() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length);
    // Initializing again after the final step lets the same object hash a new input, as the header
    // describes.
    EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
    return digest;
}

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.Final();
}

std::optional<Sha256Digest> Sha256OfOpenFile(int file) {
    Sha256 hash;
    unsigned char block[64 * 1024];
    // pread leaves the descriptor's position alone, so the file is hashed from offset 0 wherever
    // it was left; an interrupted read is retried at the same offset.
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(file, block, sizeof block, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return hash.Final();
        hash.Update(block, static_cast<std::size_t>(got));
        offset += got;
    }
}

std::string HexText(const Sha256Digest& digest) {
    // Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (std::uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace tgm::crypto
