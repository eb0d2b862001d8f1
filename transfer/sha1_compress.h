#pragma once
// The SHA-1 compression functions, one per sha1::Engine.

#include <cstddef>
#include <cstdint>

namespace tgm::sha1 {

// Runs `blocks` 64-byte blocks through the compression, updating state (H0..H4).
using Compress = void (*)(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

void CompressPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
// On every x86-64 processor: the schedule of one block at a time on SSE2.
void CompressSse2(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
// Only on a processor with AVX2, BMI1 and BMI2: the schedule of two blocks at a time on AVX2.
void CompressAvx2(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);
// Only on a processor with SHA, SSSE3 and SSE4.1 (Supported).
void CompressShaNi(std::uint32_t state[5], const unsigned char* data, std::size_t blocks);

}  // namespace tgm::sha1
