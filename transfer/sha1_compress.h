#pragma once
// The SHA-1 compression function: the portable one and the one on the SHA extensions.

#include <cstddef>
#include <cstdint>

namespace tgm::sha1 {

// Runs `blocks` 64-byte blocks through the compression, updating state (H0..H4).
using Compress = void (*)(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

void CompressPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
// Only on a processor with SHA, SSSE3 and SSE4.1 (HardwareAvailable).
void CompressShaNi(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

}  // namespace tgm::sha1
