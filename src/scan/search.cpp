#include "scan/search.h"

#include <cassert>
#include <cstring>

#include "scan/signature_filter.h"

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

const uint8_t* find_signature_portable(const uint8_t* data, size_t size,
                                       const signature_filter& filter, song_format& format) {
    if (filter.count == 0) return nullptr;
    if (filter.count == 1) {
        format = filter.rows[0]->format;
        return find_pattern_portable(data, size,
                                     reinterpret_cast<const uint8_t*>(filter.rows[0]->bytes),
                                     filter.rows[0]->size);
    }
    if (size < min_signature_size) return nullptr;
    const uint8_t* const last = data + (size - min_signature_size);
    for (const uint8_t* p = data; p <= last; ++p) {
        if (filter.shared_first) {
            p = static_cast<const uint8_t*>(
                std::memchr(p, filter.rows[0]->bytes[0], size_t(last - p) + 1));
            if (p == nullptr) return nullptr;
        }
        if (const format_signature* row = signature_at(p, size_t(data + size - p), filter)) {
            format = row->format;
            return p;
        }
    }
    return nullptr;
}

const uint8_t* find_signature_portable(const uint8_t* data, size_t size,
                                       const song_formats& formats, song_format& format) {
    return find_signature_portable(data, size, signature_filter_of(formats), format);
}

#if defined(QUORVEL_HAVE_AVX2)
namespace {

// Several signatures in one pass, 64 starts at a time as find_pattern_avx2 does, the few
// candidates passing the filter compared in full.
template <unsigned set>
__attribute__((target("avx2,bmi"))) const uint8_t* find_signatures_avx2(
    const uint8_t* data, size_t size, const signature_filter& filter, song_format& format) {
    if (size < min_signature_size) return nullptr;
    const size_t starts = size - min_signature_size + 1;
    size_t i = 0;
    for (; i + 64 <= starts; i += 64) {
        const uint8_t* p = data + i;
        const __m256i low =
            avx2_candidates<set>(p, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        const __m256i high = avx2_candidates<set>(
            p + 32, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                        (uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32);
        for (; mask != 0; mask &= mask - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctzll(mask));
            if (const format_signature* row = signature_in_set_at<set>(data + at, size - at)) {
                format = row->format;
                return data + at;
            }
        }
    }
    return find_signature_portable(data + i, size - i, filter, format);
}

using signatures_search = const uint8_t* (*)(const uint8_t*, size_t, const signature_filter&,
                                             song_format&);

// The form for the set of formats looked for (format_set_of).
template <unsigned set = 1>
signatures_search signatures_search_for(unsigned wanted) {
    if constexpr (set > every_format_set) {
        return nullptr;
    } else {
        if (wanted == set) return find_signatures_avx2<set>;
        return signatures_search_for<set + 1>(wanted);
    }
}

}  // namespace
#endif

const uint8_t* find_signature(const uint8_t* data, size_t size, const signature_filter& filter,
                              song_format& format) {
    if (filter.count == 1) {
        format = filter.rows[0]->format;
        return find_pattern(data, size, reinterpret_cast<const uint8_t*>(filter.rows[0]->bytes),
                            filter.rows[0]->size);
    }
#if defined(QUORVEL_HAVE_AVX2)
    if (filter.count > 1 && have_avx2()) {
        return signatures_search_for(filter.set)(data, size, filter, format);
    }
#endif
    return find_signature_portable(data, size, filter, format);
}

const uint8_t* find_signature(const uint8_t* data, size_t size, const song_formats& formats,
                              song_format& format) {
    return find_signature(data, size, signature_filter_of(formats), format);
}

int64_t search_signature(input_stream& in, const song_formats& formats, song_format& format) {
    const signature_filter& filter = signature_filter_of(formats);
    if (filter.count == 0) {
        stream_skip(in, stream_buffered(in));
        return NOT_FOUND;
    }
    if (filter.count == 1) {
        format = filter.rows[0]->format;
        return search(in, reinterpret_cast<const uint8_t*>(filter.rows[0]->bytes),
                      filter.rows[0]->size);
    }
    const size_t longest = filter.longest;
    for (;;) {
        // With fewer than the longest signature's bytes left, all that is left is in view.
        const bool all_in_view = !stream_fill(in, longest);
        const uint8_t* here = stream_data(in);
        const size_t buffered = stream_buffered(in);
        const uint8_t* hit = find_signature(here, buffered, filter, format);
        // A hit of a shorter signature near the end of the buffer may come after a longer
        // one that begins before it and ends past the buffer: only hits before the last
        // (longest - 1) starts are certain to be the first, until the input's end is in view.
        const size_t certain = all_in_view ? buffered : buffered - (longest - 1);
        if (hit != nullptr && (all_in_view || static_cast<size_t>(hit - here) < certain)) {
            const auto at = static_cast<size_t>(hit - here);
            const uint64_t offset = stream_tell(in) + at;
            stream_skip(in, at + signature_of(format).size);
            return static_cast<int64_t>(offset);
        }
        if (all_in_view) {
            stream_skip(in, buffered);
            return NOT_FOUND;
        }
        stream_skip(in, certain);
    }
}
