// SHA-1 compression with the message schedule on the vector unit: AVX2 computes the words of two
// blocks at once, four of each per 256-bit register, with K already added; the rounds then run on
// the scalar units (BMI gives rotates and and-not without extra moves). The schedule of the next
// pair is computed between the rounds of the current one, so both units are busy together.

#include <immintrin.h>

#include <cstdint>
#include <utility>

#include "transfer/sha1_compress.h"

namespace tgm::sha1 {
namespace {

#define TGM_AVX2 __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

// Words t..t+3 of the first block sit at [8 * (t / 4)], those of the second block 4 words on.
using PairSchedule = std::uint32_t[160];

TGM_AVX2 std::uint32_t Rol(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

template <int N>
TGM_AVX2 __m256i Rol(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, N), _mm256_srli_epi32(v, 32 - N));
}

// The schedule of one pair of blocks, four words of each per step. w is a ring of the last eight
// steps: step G lives in w[G % 8].
struct PairScheduler {
    __m256i w[8];
    std::uint32_t* out;

    TGM_AVX2 void Load(const unsigned char* first, const unsigned char* second) {
        const __m256i byteSwap = _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                                                   0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
        for (int g = 0; g < 4; ++g) {
            __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * g))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * g)), 1);
            w[g] = _mm256_shuffle_epi8(v, byteSwap);
        }
    }

    template <int G>
    TGM_AVX2 void Step() {
        __m256i v;
        if constexpr (G < 4) {
            v = w[G];
        } else if constexpr (G < 8) {
            // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the last word's W[t-3] is the
            // first word of this very step, added afterwards.
            __m256i x = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_srli_si256(w[(G - 1) % 8], 4), w[(G - 2) % 8]),
                _mm256_xor_si256(_mm256_alignr_epi8(w[(G - 3) % 8], w[(G - 4) % 8], 8),
                                 w[(G - 4) % 8]));
            v = _mm256_xor_si256(Rol<1>(x), Rol<2>(_mm256_slli_si256(x, 12)));
            w[G % 8] = v;
        } else {
            // From t = 32 on, W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]): no word of a
            // step depends on another of the same step.
            __m256i x = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_alignr_epi8(w[(G - 1) % 8], w[(G - 2) % 8], 8),
                                 w[(G - 4) % 8]),
                _mm256_xor_si256(w[(G - 7) % 8], w[G % 8]));
            v = Rol<2>(x);
            w[G % 8] = v;
        }
        constexpr std::uint32_t k = G < 5    ? 0x5A827999
                                    : G < 10 ? 0x6ED9EBA1
                                    : G < 15 ? 0x8F1BBCDC
                                             : 0xCA62C1D6;
        _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8 * G),
                           _mm256_add_epi32(v, _mm256_set1_epi32(static_cast<int>(k))));
    }
};

// Round I of 80 with W[I] + K from the schedule; the working variables rotate through s[] as in
// the portable code. With Next, every 8th round also advances the next pair's schedule by a step:
// steps 0 to 9 during the first block of a pair (StepBase 0), 10 to 19 during the second.
template <int I, int Offset, int StepBase, bool Next>
TGM_AVX2 void Round(std::uint32_t (&s)[5], const std::uint32_t* wk, PairScheduler& next) {
    std::uint32_t& a = s[(100 - I) % 5];
    std::uint32_t& b = s[(101 - I) % 5];
    std::uint32_t& c = s[(102 - I) % 5];
    std::uint32_t& d = s[(103 - I) % 5];
    std::uint32_t& e = s[(104 - I) % 5];
    e += wk[8 * (I / 4) + Offset + I % 4];
    if constexpr (I < 20) {
        e += (b & c) + (~b & d);
    } else if constexpr (I < 40 || I >= 60) {
        e += b ^ (c ^ d);
    } else {
        e += (c & d) + (b & (c ^ d));
    }
    e += Rol(a, 5);
    b = Rol(b, 30);
    if constexpr (Next && I % 8 == 4) next.template Step<StepBase + I / 8>();
    if constexpr (I < 79) Round<I + 1, Offset, StepBase, Next>(s, wk, next);
}

// Offset 0 hashes the first block of the pair whose schedule is wk, offset 4 the second.
template <int Offset, bool Next>
TGM_AVX2 void Block(std::uint32_t state[5], const std::uint32_t* wk, PairScheduler& next) {
    std::uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
    Round<0, Offset, Offset == 0 ? 0 : 10, Next>(s, wk, next);
    for (int i = 0; i < 5; ++i) state[i] += s[i];
}

// Steps First to First + N - 1 of a schedule at once.
template <int First, int... G>
TGM_AVX2 void Steps(PairScheduler& scheduler, std::integer_sequence<int, G...>) {
    (scheduler.template Step<First + G>(), ...);
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) void CompressAvx2(std::uint32_t state[5],
                                                           const unsigned char* data,
                                                           std::size_t blocks) {
    if (blocks == 0) return;
    alignas(32) PairSchedule schedules[2];
    PairScheduler scheduler;
    const std::size_t pairs = (blocks + 1) / 2;
    // An odd last block is paired with itself; the second half of its schedule goes unused.
    const unsigned char* lastSecond = data + 64 * (blocks - 1);
    scheduler.out = schedules[0];
    scheduler.Load(data, pairs == 1 ? lastSecond : data + 64);
    Steps<0>(scheduler, std::make_integer_sequence<int, 20>());

    for (std::size_t pair = 0; pair + 1 < pairs; ++pair) {
        const unsigned char* next = data + 128 * (pair + 1);
        scheduler.out = schedules[(pair + 1) % 2];
        scheduler.Load(next, pair + 2 < pairs ? next + 64 : lastSecond);
        Block<0, true>(state, schedules[pair % 2], scheduler);
        Block<4, true>(state, schedules[pair % 2], scheduler);
    }
    const std::uint32_t* last = schedules[(pairs - 1) % 2];
    Block<0, false>(state, last, scheduler);
    if (blocks % 2 == 0) Block<4, false>(state, last, scheduler);
}

}  // namespace tgm::sha1
