// SHA-1 compression with the message schedule on SSE2, which every x86-64 processor has: four
// words of one block per register, with K already added. The next block's schedule is computed
// between the rounds of the current one, so the vector and scalar units work together.

#include <emmintrin.h>

#include <cstdint>
#include <utility>

#include "transfer/sha1_compress.h"

namespace tgm::sha1 {
namespace {

#define TGM_INLINE __attribute__((always_inline)) inline

TGM_INLINE std::uint32_t Rol(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

template <int N>
TGM_INLINE __m128i Rol(__m128i v) {
    return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
}

// Words 2 and 3 of lo followed by words 0 and 1 of hi.
TGM_INLINE __m128i Middle(__m128i hi, __m128i lo) {
    return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
}

// Big-endian words to the processor's order, without SSSE3's byte shuffle.
TGM_INLINE __m128i ByteSwap(__m128i v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// The schedule of one block, four words per step; w is a ring of the last eight steps (step G in
// w[G % 8]), out receives W[t] + K.
struct Scheduler {
    __m128i w[8];
    std::uint32_t* out;

    TGM_INLINE void Load(const unsigned char* block) {
        for (int g = 0; g < 4; ++g)
            w[g] = ByteSwap(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)));
    }

    template <int G>
    TGM_INLINE void Step() {
        __m128i v;
        if constexpr (G < 4) {
            v = w[G];
        } else if constexpr (G < 8) {
            // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the last word's W[t-3] is the
            // first word of this very step, added afterwards.
            __m128i x = _mm_xor_si128(
                _mm_xor_si128(_mm_srli_si128(w[(G - 1) % 8], 4), w[(G - 2) % 8]),
                _mm_xor_si128(Middle(w[(G - 3) % 8], w[(G - 4) % 8]), w[(G - 4) % 8]));
            v = _mm_xor_si128(Rol<1>(x), Rol<2>(_mm_slli_si128(x, 12)));
            w[G % 8] = v;
        } else {
            // From t = 32 on, W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]).
            __m128i x =
                _mm_xor_si128(_mm_xor_si128(Middle(w[(G - 1) % 8], w[(G - 2) % 8]), w[(G - 4) % 8]),
                              _mm_xor_si128(w[(G - 7) % 8], w[G % 8]));
            v = Rol<2>(x);
            w[G % 8] = v;
        }
        constexpr std::uint32_t k = G < 5    ? 0x5A827999
                                    : G < 10 ? 0x6ED9EBA1
                                    : G < 15 ? 0x8F1BBCDC
                                             : 0xCA62C1D6;
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 4 * G),
                        _mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(k))));
    }

    template <int... G>
    TGM_INLINE void Steps(std::integer_sequence<int, G...>) {
        (Step<G>(), ...);
    }
};

// Round I of 80 with W[I] + K from wk; with Next, every fourth round also computes a step of the
// next block's schedule.
template <int I, bool Next>
TGM_INLINE void Round(std::uint32_t (&s)[5], const std::uint32_t* wk, Scheduler& next) {
    std::uint32_t& a = s[(100 - I) % 5];
    std::uint32_t& b = s[(101 - I) % 5];
    std::uint32_t& c = s[(102 - I) % 5];
    std::uint32_t& d = s[(103 - I) % 5];
    std::uint32_t& e = s[(104 - I) % 5];
    e += wk[I];
    if constexpr (I < 20) {
        e += d ^ (b & (c ^ d));
    } else if constexpr (I < 40 || I >= 60) {
        e += b ^ (c ^ d);
    } else {
        e += (c & d) + (b & (c ^ d));
    }
    e += Rol(a, 5);
    b = Rol(b, 30);
    if constexpr (Next && I % 4 == 2) next.template Step<I / 4>();
    if constexpr (I < 79) Round<I + 1, Next>(s, wk, next);
}

template <bool Next>
TGM_INLINE void Block(std::uint32_t state[5], const std::uint32_t* wk, Scheduler& next) {
    std::uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
    Round<0, Next>(s, wk, next);
    for (int i = 0; i < 5; ++i) state[i] += s[i];
}

}  // namespace

void CompressSse2(std::uint32_t state[5], const unsigned char* data, std::size_t blocks) {
    if (blocks == 0) return;
    alignas(16) std::uint32_t schedules[2][80];
    Scheduler scheduler;
    scheduler.out = schedules[0];
    scheduler.Load(data);
    scheduler.Steps(std::make_integer_sequence<int, 20>());
    for (std::size_t block = 0; block + 1 < blocks; ++block) {
        scheduler.out = schedules[(block + 1) % 2];
        scheduler.Load(data + 64 * (block + 1));
        Block<true>(state, schedules[block % 2], scheduler);
    }
    Block<false>(state, schedules[(blocks - 1) % 2], scheduler);
}

}  // namespace tgm::sha1
