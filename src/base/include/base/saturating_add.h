// to[k] += from[k], limited to -32768 ... 32767: how every mix of 16-bit
// sound adds, the library's and the host's alike. With SSE2, eight saturating
// 16-bit adds an instruction. Elsewhere, plain loops worked in 16-bit lanes
// (the sum wraps; an overflow, both addends' sign differing from the sum's,
// takes the limit on the first addend's side) in fixed-length chunks over
// pointers that never overlap, which compilers vectorise as 16-bit operations.
#ifndef TAVLO_BASE_SATURATING_ADD_H
#define TAVLO_BASE_SATURATING_ADD_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavlo {

inline void AddSaturating(int16_t* __restrict to, const int16_t* __restrict from, int64_t count) {
    int64_t k = 0;
#if defined(__SSE2__)
    for (; k + 8 <= count; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_adds_epi16(a, b));
    }
#endif
    const auto add = [](int16_t x, int16_t y) {
        const auto a = static_cast<uint16_t>(x);
        const auto b = static_cast<uint16_t>(y);
        const auto sum = static_cast<uint16_t>(a + b);
        const auto limit = static_cast<uint16_t>((a >> 15) + 0x7FFF);
        const auto overflow = static_cast<uint16_t>(0 - (((a ^ sum) & (b ^ sum)) >> 15));
        return static_cast<int16_t>((sum & ~overflow) | (limit & overflow));
    };
    constexpr int64_t kChunk = 32;
    for (; k + kChunk <= count; k += kChunk) {
        for (int64_t u = 0; u < kChunk; ++u) to[k + u] = add(to[k + u], from[k + u]);
    }
    for (; k < count; ++k) to[k] = add(to[k], from[k]);
}

}  // namespace tavlo

#endif  // TAVLO_BASE_SATURATING_ADD_H
