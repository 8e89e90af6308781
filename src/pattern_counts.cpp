#include "pattern_counts.h"

#include <cassert>

#include "hmp_header.h"
#include "search.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_HAVE_AVX2 1
#endif

namespace {

size_t count_pairs_portable(const uint8_t* data, size_t starts) {
    size_t total = 0;
    for (size_t i = 0; i < starts; ++i) total += (data[i] == 0xFF) & (data[i + 1] == 0x2F);
    return total;
}

#if defined(QUORVEL_HAVE_AVX2)
// Compares 32 starts at a time on both bytes and adds the population count of the mask: the
// floor of the counting phase, near the speed of summing the bytes.
__attribute__((target("avx2,popcnt"))) size_t count_pairs_avx2(const uint8_t* data,
                                                               size_t starts) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i second = _mm256_set1_epi8(0x2F);
    size_t total = 0;
    size_t i = 0;
    for (; i + 32 <= starts; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(a, first),
                                              _mm256_cmpeq_epi8(b, second));
        total += static_cast<size_t>(
            __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(both))));
    }
    return total + count_pairs_portable(data + i, starts - i);
}
#endif

}  // namespace

size_t count_end_of_track_pairs(const uint8_t* data, size_t starts) {
#if defined(QUORVEL_HAVE_AVX2)
    if (have_avx2()) return count_pairs_avx2(data, starts);
#endif
    return count_pairs_portable(data, starts);
}

void count_patterns(const uint8_t* data, size_t covered, size_t available, size_t block_size,
                    uint16_t* signatures, uint16_t* pairs) {
    assert(available >= covered && block_size > 0 && block_size <= (size_t{128} << 10));
    for (size_t from = 0, b = 0; from < covered; from += block_size, ++b) {
        size_t starts = covered - from < block_size ? covered - from : block_size;
        // The last byte of the input begins no pair.
        if (from + starts >= available) starts = available - from - 1;
        pairs[b] = static_cast<uint16_t>(pairs[b] + count_end_of_track_pairs(data + from, starts));
    }
    const auto* signature = reinterpret_cast<const uint8_t*>(song_signature);
    const uint8_t* p = data;
    const uint8_t* const end = data + available;
    while (const uint8_t* hit =
               find_pattern(p, static_cast<size_t>(end - p), signature, song_signature_size)) {
        const auto at = static_cast<size_t>(hit - data);
        if (at >= covered) break;  // begins in the next block, which counts it
        ++signatures[at / block_size];
        p = hit + song_signature_size;  // the signature cannot overlap itself
    }
}
