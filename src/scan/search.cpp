#include "scan/search.h"

#include <cassert>
#include <cstring>

#include "formats/hmp/hmp_header.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_HAVE_AVX2 1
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

// The rest of a candidate whose first and last bytes already match. Kept out of line so that
// the filter loops below hold their constants in registers.
__attribute__((noinline)) static bool middle_matches(const uint8_t* p, const uint8_t* pattern,
                                                     size_t n) {
    return std::memcmp(p + 1, pattern + 1, n - 2) == 0;
}

// Whether the candidate at p, whose first and last bytes already match, matches in full. The
// signature's eight bytes are one 64-bit compare, cheaper than a call on inputs dense in near
// misses.
static inline bool matches_inside(const uint8_t* p, const uint8_t* pattern, size_t n) {
    if (n <= 2) return true;
    if (n == 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, pattern, 8);
        return a == b;
    }
    return middle_matches(p, pattern, n);
}

// Both SIMD forms test many candidate starts at once on the pattern's first and last bytes
// together; only candidates passing both are compared in full. Filtering on two bytes n-1 apart
// keeps dense inputs fast: one byte alone ('H', or FF inside tracks) can match every few bytes,
// while "H......P" or FF 2F rarely does.

#if defined(__SSE2__)
const uint8_t* find_pattern_sse2(const uint8_t* data, size_t size, const uint8_t* pattern,
                                 size_t n) {
    assert(n > 0);
    if (size < n) return nullptr;
    const size_t starts = size - n + 1;  // candidate starts: 0 .. starts - 1
    const __m128i first = _mm_set1_epi8(static_cast<char>(pattern[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(pattern[n - 1]));
    size_t i = 0;
    while (i + 16 <= starts) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        for (; mask != 0; mask &= mask - 1) {
            const uint8_t* p = data + i + static_cast<size_t>(__builtin_ctz(mask));
            if (matches_inside(p, pattern, n)) return p;
        }
        i += 16;
    }
    return find_pattern_portable(data + i, size - i, pattern, n);
}
#endif

#if defined(QUORVEL_HAVE_AVX2)
// For processors that have AVX2 (checked at run time).
__attribute__((target("avx2"))) const uint8_t* find_pattern_avx2(const uint8_t* data, size_t size,
                                                                 const uint8_t* pattern, size_t n) {
    assert(n > 0);
    if (size < n) return nullptr;
    const size_t starts = size - n + 1;
    const __m256i first = _mm256_set1_epi8(static_cast<char>(pattern[0]));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(pattern[n - 1]));
    const uint8_t* const tail = data + n - 1;
    size_t i = 0;
    while (i + 64 <= starts) {
        const __m256i low = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)),
                              first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + i)),
                              last));
        const __m256i high = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32)),
                              first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + i + 32)),
                              last));
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) {
            i += 64;
            continue;
        }
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                        (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32);
        for (; mask != 0; mask &= mask - 1) {
            const uint8_t* p = data + i + static_cast<size_t>(__builtin_ctzll(mask));
            if (matches_inside(p, pattern, n)) return p;
        }
        i += 64;
    }
    return find_pattern_sse2(data + i, size - i, pattern, n);
}

bool have_avx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

const uint8_t* find_pattern(const uint8_t* data, size_t size, const uint8_t* pattern, size_t n) {
#if defined(QUORVEL_HAVE_AVX2)
    if (have_avx2()) return find_pattern_avx2(data, size, pattern, n);
#endif
#if defined(__SSE2__)
    return find_pattern_sse2(data, size, pattern, n);
#else
    return find_pattern_portable(data, size, pattern, n);
#endif
}

int64_t search(input_stream& in, const uint8_t* pattern, size_t n) {
    assert(n > 0 && n <= in.block_size);
    for (;;) {
        if (!stream_fill(in, n)) {
            stream_skip(in, stream_buffered(in));  // fewer than n bytes are left: none fits
            return NOT_FOUND;
        }
        const uint8_t* here = stream_data(in);
        const size_t buffered = stream_buffered(in);
        const uint8_t* hit = find_pattern(here, buffered, pattern, n);
        if (hit != nullptr) {
            const auto at = static_cast<size_t>(hit - here);
            const uint64_t offset = stream_tell(in) + at;
            stream_skip(in, at + n);
            return static_cast<int64_t>(offset);
        }
        // Every start that fits in the buffer failed; the last n - 1 bytes may begin an
        // occurrence that the next block completes.
        stream_skip(in, buffered - (n - 1));
    }
}

int64_t search(input_stream& in, const char* pattern) {
    return search(in, reinterpret_cast<const uint8_t*>(pattern), std::strlen(pattern));
}

namespace {

const auto* const hmp_pattern = reinterpret_cast<const uint8_t*>(song_signature);
const auto* const hmi_pattern = reinterpret_cast<const uint8_t*>(hmi_signature);

// The signature of either format at p, where `left` bytes are readable from p on.
uint64_t word_at(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The signature of either format at p, where `left` bytes are readable from p on. Both first
// words are compared without a branch between them, so that a near miss of either costs one
// predictable branch.
bool signature_at(const uint8_t* p, size_t left, song_format& format) {
    if (left < song_signature_size) return false;
    const uint64_t word = word_at(p);
    const bool hmp = word == word_at(hmp_pattern);
    const bool hmi_start = word == word_at(hmi_pattern);
    if (!(hmp | hmi_start)) return false;
    format = hmp ? song_format::hmp : song_format::hmi;
    return hmp || (left >= hmi_signature_size &&
                   std::memcmp(p + 8, hmi_pattern + 8, hmi_signature_size - 8) == 0);
}

static_assert(song_signature_size == 8 && hmi_signature_size > 8, "the filter's eighth byte");

}  // namespace

const uint8_t* find_signature_portable(const uint8_t* data, size_t size,
                                       const song_formats& formats, song_format& format) {
    if (!formats.hmi) {
        format = song_format::hmp;
        return find_pattern_portable(data, size, hmp_pattern, song_signature_size);
    }
    if (!formats.hmp) {
        format = song_format::hmi;
        return find_pattern_portable(data, size, hmi_pattern, hmi_signature_size);
    }
    for (const uint8_t* p = data; size >= song_signature_size && p <= data + (size - 8); ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 'H', size_t(data + size - 8 - p) + 1));
        if (p == nullptr) return nullptr;
        if (signature_at(p, size_t(data + size - p), format)) return p;
    }
    return nullptr;
}

#if defined(QUORVEL_HAVE_AVX2)
namespace {

// The 32 starts at p where an HMP signature's first and eighth bytes stand ('H', 'P') or an HMI
// one's first and fourth ('H', '-': its eighth, 'I', is common where near misses of HMP's are).
__attribute__((target("avx2"), always_inline)) inline __m256i signature_candidates(
    const uint8_t* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i fourth = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 3));
    const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 7));
    return _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('H')),
                            _mm256_or_si256(_mm256_cmpeq_epi8(last, _mm256_set1_epi8('P')),
                                            _mm256_cmpeq_epi8(fourth, _mm256_set1_epi8('-'))));
}

// Both signatures in one pass, 64 starts at a time as find_pattern_avx2 does, the few
// candidates passing the filter compared in full.
__attribute__((target("avx2,bmi"))) const uint8_t* find_both_avx2(const uint8_t* data, size_t size,
                                                                  song_format& format) {
    if (size < song_signature_size) return nullptr;
    const size_t starts = size - song_signature_size + 1;
    size_t i = 0;
    for (; i + 64 <= starts; i += 64) {
        const __m256i low = signature_candidates(data + i);
        const __m256i high = signature_candidates(data + i + 32);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                        (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32);
        for (; mask != 0; mask &= mask - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask));
            if (signature_at(data + at, size - at, format)) return data + at;
        }
    }
    return find_signature_portable(data + i, size - i, song_formats{true, true}, format);
}

}  // namespace
#endif

const uint8_t* find_signature(const uint8_t* data, size_t size, const song_formats& formats,
                              song_format& format) {
    if (!formats.hmi) {
        format = song_format::hmp;
        return find_pattern(data, size, hmp_pattern, song_signature_size);
    }
    if (!formats.hmp) {
        format = song_format::hmi;
        return find_pattern(data, size, hmi_pattern, hmi_signature_size);
    }
#if defined(QUORVEL_HAVE_AVX2)
    if (have_avx2()) return find_both_avx2(data, size, format);
#endif
    return find_signature_portable(data, size, formats, format);
}

int64_t search_signature(input_stream& in, const song_formats& formats, song_format& format) {
    if (!formats.hmi) {
        format = song_format::hmp;
        return search(in, hmp_pattern, song_signature_size);
    }
    if (!formats.hmp) {
        format = song_format::hmi;
        return search(in, hmi_pattern, hmi_signature_size);
    }
    constexpr size_t longest = hmi_signature_size;
    for (;;) {
        // With fewer than the longest signature's bytes left, all that is left is in view.
        const bool all_in_view = !stream_fill(in, longest);
        const uint8_t* here = stream_data(in);
        const size_t buffered = stream_buffered(in);
        const uint8_t* hit = find_signature(here, buffered, formats, format);
        // A hit of the shorter signature near the end of the buffer may come after a longer
        // one that begins before it and ends past the buffer: only hits before the last
        // (longest - 1) starts are certain to be the first, until the input's end is in view.
        const size_t certain = all_in_view ? buffered : buffered - (longest - 1);
        if (hit != nullptr && (all_in_view || static_cast<size_t>(hit - here) < certain)) {
            const auto at = static_cast<size_t>(hit - here);
            const uint64_t offset = stream_tell(in) + at;
            stream_skip(
                in, at + (format == song_format::hmp ? song_signature_size : hmi_signature_size));
            return static_cast<int64_t>(offset);
        }
        if (all_in_view) {
            stream_skip(in, buffered);
            return NOT_FOUND;
        }
        stream_skip(in, certain);
    }
}
