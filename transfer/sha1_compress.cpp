#include "transfer/sha1_compress.h"

#include <cpuid.h>
#include <immintrin.h>

#include "transfer/sha1.h"

namespace tgm::sha1 {
namespace {

inline std::uint32_t Rol(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline std::uint32_t LoadBigEndian(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Round I of 80, unrolled at compile time. The five working variables rotate through s[]:
// at round I, a is s[(0 - I) mod 5], b is s[(1 - I) mod 5], and so on, so no value moves.
template <int I>
__attribute__((always_inline)) inline void Round(std::uint32_t (&s)[5], std::uint32_t (&w)[16]) {
    std::uint32_t& a = s[(100 - I) % 5];
    std::uint32_t& b = s[(101 - I) % 5];
    std::uint32_t& c = s[(102 - I) % 5];
    std::uint32_t& d = s[(103 - I) % 5];
    std::uint32_t& e = s[(104 - I) % 5];
    if constexpr (I >= 16)
        w[I & 15] = Rol(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
    std::uint32_t f;
    std::uint32_t k;
    if constexpr (I < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5A827999;
    } else if constexpr (I < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
    } else if constexpr (I < 60) {
        f = (b & c) | (d & (b | c));
        k = 0x8F1BBCDC;
    } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
    }
    e += Rol(a, 5) + f + k + w[I & 15];
    b = Rol(b, 30);
    if constexpr (I < 79) Round<I + 1>(s, w);
}

#define TGM_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline

// Four rounds (group G of 20) on the SHA extensions, with the message schedule kept four
// words ahead: msg2 finishes the words of group G + 1, msg1 starts those of group G + 3, and the
// xor adds group G's words into those of group G + 2.
template <int G>
TGM_SHA_TARGET void Group(__m128i& abcd, __m128i& previous, __m128i& e, __m128i (&m)[4],
                          const __m128i eSaved) {
    if constexpr (G == 0)
        e = _mm_add_epi32(eSaved, m[0]);
    else
        e = _mm_sha1nexte_epu32(previous, m[G % 4]);
    if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
    if constexpr (G < 19) Group<G + 1>(abcd, previous, e, m, eSaved);
}

}  // namespace

void CompressPortable(std::uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[16];
        for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
        std::uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
        Round<0>(s, w);
        for (int i = 0; i < 5; ++i) state[i] += s[i];
    }
}

__attribute__((target("sha,ssse3,sse4.1"))) void CompressShaNi(std::uint32_t state[5],
                                                               const unsigned char* data,
                                                               std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdSaved = abcd;
        const __m128i eSaved = e0;
        __m128i m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
        __m128i previous = abcd;
        __m128i e;
        Group<0>(abcd, previous, e, m, eSaved);
        e0 = _mm_sha1nexte_epu32(previous, eSaved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

bool Supported(Engine engine) {
    static const bool shaExtensions = [] {
        unsigned eax, ebx, ecx, edx;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
        bool ssse3 = ecx & (1u << 9);
        bool sse41 = ecx & (1u << 19);
        if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
        bool sha = ebx & (1u << 29);
        return ssse3 && sse41 && sha;
    }();
    // These also ask whether the system saves the 256-bit registers.
    static const bool avx2 = [] {
        __builtin_cpu_init();  // this may run before the constructor that sets it up
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
    }();
    switch (engine) {
        case Engine::ShaExtensions:
            return shaExtensions;
        case Engine::Avx2:
            return avx2;
        case Engine::Sse2:  // part of x86-64
        case Engine::Portable:
            break;
    }
    return true;
}

}  // namespace tgm::sha1
