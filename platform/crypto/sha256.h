#pragma once
// SHA-256 through libcrypto, which runs on the processor's SHA extensions where it has them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tgm::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* data, std::size_t length);
    // The digest of everything fed; the hash starts over after it.
    Sha256Digest Final();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of the bytes.
Sha256Digest Sha256Of(std::string_view bytes);
// The digest of an open file read from its start; nullopt when it can't be read.
std::optional<Sha256Digest> Sha256OfOpenFile(int file);

// 64 lower-case hexadecimal digits.
std::string HexText(const Sha256Digest& digest);

}  // namespace tgm::crypto
