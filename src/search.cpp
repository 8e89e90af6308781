#include "search.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t* find_pattern_portable(const uint8_t* data, size_t size, const uint8_t* pattern,
                                     size_t n) {
    assert(n > 0);
    if (size < n) return nullptr;
    const uint8_t* last = data + (size - n);  // the last place an occurrence can begin
    for (const uint8_t* p = data; p <= last; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, pattern[0], size_t(last - p) + 1));
        if (p == nullptr) return nullptr;
        if (std::memcmp(p + 1, pattern + 1, n - 1) == 0) return p;
    }
    return nullptr;
}

#if defined(__SSE2__)
// Tests 32 candidate starts at a time on the pattern's first and last bytes together; only
// candidates passing both are compared in full. Filtering on two bytes n-1 apart keeps dense
// inputs fast: one byte alone ('H', or FF inside tracks) can match every few bytes, while
// "H......P" or FF 2F rarely does.
const uint8_t* find_pattern_sse2(const uint8_t* data, size_t size, const uint8_t* pattern,
                                 size_t n) {
    assert(n > 0);
    if (size < n) return nullptr;
    const size_t starts = size - n + 1;  // candidate starts: 0 .. starts - 1
    const __m128i first = _mm_set1_epi8(static_cast<char>(pattern[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(pattern[n - 1]));
    auto candidates = [&](size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    };
    auto verify = [&](size_t i, unsigned mask) -> const uint8_t* {
        for (; mask != 0; mask &= mask - 1) {
            const uint8_t* p = data + i + static_cast<size_t>(__builtin_ctz(mask));
            if (n <= 2 || std::memcmp(p + 1, pattern + 1, n - 2) == 0) return p;
        }
        return nullptr;
    };
    size_t i = 0;
    for (; i + 32 <= starts; i += 32) {
        const unsigned low = candidates(i);
        const unsigned high = candidates(i + 16);
        if ((low | high) == 0) continue;
        if (const uint8_t* p = verify(i, low | (high << 16))) return p;
    }
    for (; i + 16 <= starts; i += 16) {
        if (const uint8_t* p = verify(i, candidates(i))) return p;
    }
    const uint8_t* p = find_pattern_portable(data + i, size - i, pattern, n);
    return p;
}
#endif

const uint8_t* find_pattern(const uint8_t* data, size_t size, const uint8_t* pattern, size_t n) {
#if defined(__SSE2__)
    return find_pattern_sse2(data, size, pattern, n);
#else
    return find_pattern_portable(data, size, pattern, n);
#endif
}

int64_t search(input_stream& in, const char* pattern) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(pattern);
    const size_t n = std::strlen(pattern);
    assert(n > 0 && n <= in.buffer.size());
    for (;;) {
        if (!stream_fill(in, n)) {
            in.pos = in.length;  // fewer than n bytes are left: no occurrence fits
            return NOT_FOUND;
        }
        const uint8_t* base = in.buffer.data();
        const uint8_t* hit = find_pattern(base + in.pos, in.length - in.pos, bytes, n);
        if (hit != nullptr) {
            const auto at = static_cast<size_t>(hit - base);
            in.pos = at + n;
            return static_cast<int64_t>(in.buffer_offset + at);
        }
        // Every start that fits in the buffer failed; the last n - 1 bytes may begin an
        // occurrence that the next block completes.
        in.pos = in.length - (n - 1);
    }
}
