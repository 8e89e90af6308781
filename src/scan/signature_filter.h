#pragma once

// What the signature searches filter on, derived from the signatures of the formats a run looks
// for (format_signatures): each signature's first byte and its filter byte (`filter_at`), then
// its first eight bytes as one word, then the rest. A format added to the table is found by the
// same loops, the streaming search's and the parallel scan's counting alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "settings/song_format.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_HAVE_AVX2 1
#endif

struct signature_filter {
    size_t count = 0;  // signatures looked for
    // Those signatures; the slots past `count` repeat the first, so that a comparison with
    // every slot finds nothing more.
    const format_signature* rows[format_count] = {};
    uint64_t words[format_count] = {};  // the first eight bytes of each
    bool shared_first = true;           // every one begins with the same byte
    size_t longest = 0;
    unsigned set = 0;  // bit i for format_signatures[i] (format_set_of)
};

inline uint64_t word_at(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The row of the filter's signature that begins at p, where `left` bytes (at least
// min_signature_size) are readable from p on, or nullptr. Every first word is compared without a
// branch between them, so that a near miss of any costs one predictable branch.
__attribute__((always_inline)) inline const format_signature* signature_at(
    const uint8_t* p, size_t left, const signature_filter& filter) {
    static_assert(min_signature_size == sizeof(uint64_t), "the first eight bytes as one word");
    const uint64_t word = word_at(p);
    unsigned matched = 0;
    for (size_t i = 0; i < format_count; ++i) matched |= unsigned{word == filter.words[i]} << i;
    if (matched == 0) return nullptr;
    const format_signature& row = *filter.rows[__builtin_ctz(matched)];
    if (row.size > min_signature_size &&
        (left < row.size || std::memcmp(p + min_signature_size, row.bytes + min_signature_size,
                                        row.size - min_signature_size) != 0)) {
        return nullptr;
    }
    return &row;
}

// The formats of `formats` as a set of bits, bit i for format_signatures[i]: the hot loops are
// made once for each such set, so that the filter's bytes and the signatures' words are
// constants there, as if written out by hand.
inline unsigned format_set_of(const song_formats& formats) {
    unsigned set = 0;
    for (size_t i = 0; i < format_count; ++i) {
        if (finds(formats, format_signatures[i].format)) set |= 1u << i;
    }
    return set;
}
constexpr unsigned every_format_set = (1u << format_count) - 1;

inline signature_filter make_signature_filter(unsigned set) {
    signature_filter filter;
    for (const format_signature& row : format_signatures) {
        if ((set >> static_cast<size_t>(row.format) & 1) == 0) continue;
        filter.set |= 1u << static_cast<size_t>(row.format);
        filter.rows[filter.count++] = &row;
        if (row.size > filter.longest) filter.longest = row.size;
    }
    for (size_t i = 0; i < format_count; ++i) {
        if (i >= filter.count) filter.rows[i] = filter.rows[0];
        if (filter.rows[i] == nullptr) continue;  // no format looked for
        filter.words[i] = word_at(filter.rows[i]->bytes);
        filter.shared_first =
            filter.shared_first && filter.rows[i]->bytes[0] == filter.rows[0]->bytes[0];
    }
    return filter;
}

// The filter for `formats`, made once for each set of formats and kept: the searches ask for it
// at every call.
inline const signature_filter& signature_filter_of(const song_formats& formats) {
    static const auto filters = [] {
        std::array<signature_filter, every_format_set + 1> made{};
        for (unsigned set = 0; set <= every_format_set; ++set)
            made[set] = make_signature_filter(set);
        return made;
    }();
    return filters[format_set_of(formats)];
}

// Whether the signatures of `set` all begin with the same byte.
constexpr bool share_first_byte(unsigned set) {
    int first = -1;
    for (size_t k = 0; k < format_count; ++k) {
        if ((set >> k & 1) == 0) continue;
        const int here = static_cast<unsigned char>(format_signatures[k].bytes[0]);
        if (first >= 0 && here != first) return false;
        first = here;
    }
    return true;
}

// signature_at for the signatures of `set`.
template <unsigned set>
__attribute__((always_inline)) inline const format_signature* signature_in_set_at(const uint8_t* p,
                                                                                  size_t left) {
    const uint64_t word = word_at(p);
    unsigned matched = 0;
    for (size_t k = 0; k < format_count; ++k) {
        if (set >> k & 1) matched |= unsigned{word == word_at(format_signatures[k].bytes)} << k;
    }
    if (matched == 0) return nullptr;
    for (size_t k = 0; k < format_count; ++k) {
        if ((matched >> k & 1) == 0) continue;
        const format_signature& row = format_signatures[k];
        if (row.size == min_signature_size) return &row;
        if (left >= row.size && std::memcmp(p + min_signature_size, row.bytes + min_signature_size,
                                            row.size - min_signature_size) == 0) {
            return &row;
        }
        return nullptr;
    }
    return nullptr;
}

#if defined(QUORVEL_HAVE_AVX2)
// The 32 starts at p where a signature of `set` has its first byte and its filter byte, given
// `a`, the 32 bytes at p. A first byte the signatures share is compared once.
template <unsigned set>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_candidates(const uint8_t* p,
                                                                              __m256i a) {
    constexpr bool shared = share_first_byte(set);
    __m256i any = _mm256_setzero_si256();
    char first = 0;
    for (size_t k = 0; k < format_count; ++k) {
        if ((set >> k & 1) == 0) continue;
        const format_signature& row = format_signatures[k];
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + row.filter_at));
        const __m256i second = _mm256_cmpeq_epi8(at, _mm256_set1_epi8(row.bytes[row.filter_at]));
        if (shared) {
            any = _mm256_or_si256(any, second);
            first = row.bytes[0];
        } else {
            any = _mm256_or_si256(
                any,
                _mm256_and_si256(_mm256_cmpeq_epi8(a, _mm256_set1_epi8(row.bytes[0])), second));
        }
    }
    if (shared) any = _mm256_and_si256(any, _mm256_cmpeq_epi8(a, _mm256_set1_epi8(first)));
    return any;
}
#endif
