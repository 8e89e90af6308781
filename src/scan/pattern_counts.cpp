#include "scan/pattern_counts.h"

#include <cassert>
#include <cstring>

#include "formats/hmp/hmp_header.h"
#include "scan/search.h"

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
__attribute__((target("avx2,popcnt"))) size_t count_pairs_avx2(const uint8_t* data, size_t starts) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i second = _mm256_set1_epi8(0x2F);
    size_t total = 0;
    size_t i = 0;
    for (; i + 32 <= starts; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const __m256i both =
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second));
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

namespace {

// What a block's signature count takes: the formats looked for, and how many bytes are
// readable from the block's start (an HMI signature needs more of them than an HMP one).
struct signature_kinds {
    bool hmp = true;
    bool hmi = false;
    size_t readable = 0;
};

// The first eight bytes of a signature as one word, and HMI's ten after them.
uint64_t word_at(const void* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}
const uint64_t hmp_word = word_at(song_signature);
const uint64_t hmi_word = word_at(hmi_signature);

// Whether a signature of a counted format begins at data[i]; `i` is one of the block's
// signature starts (room for an HMP signature). Both first words are compared without a branch
// between them: near misses, frequent in some data, then cost one predictable branch, as with
// one format.
inline bool is_signature(const uint8_t* data, size_t i, const signature_kinds& kinds) {
    const uint64_t word = word_at(data + i);
    const bool hmp = word == hmp_word;
    const bool hmi_start = word == hmi_word;
    if (!(hmp | hmi_start)) return false;
    if (hmp) return kinds.hmp;
    return kinds.hmi && i + hmi_signature_size <= kinds.readable &&
           std::memcmp(data + i + 8, hmi_signature + 8, hmi_signature_size - 8) == 0;
}

// Notes a pair at `at` (from the block's start) among the block's first ones.
inline void mark_pair(block_marks* marks, uint16_t pairs_before, size_t at) {
    if (marks != nullptr && pairs_before < pairs_marked) {
        marks->pairs[pairs_before] = static_cast<uint32_t>(at);
    }
}

// Notes the block's first signature, at `at` from the block's start, whose bytes from there on
// are readable up to `readable`.
inline void mark_signature(block_marks* marks, uint16_t signatures_before, const uint8_t* data,
                           size_t at, size_t readable) {
    if (marks == nullptr || signatures_before > 0) return;
    marks->signature = static_cast<uint32_t>(at);
    marks->signature_format = word_at(data + at) == hmp_word ? song_format::hmp : song_format::hmi;
    marks->track_count_read = at + first_track_offset <= readable;
    if (marks->track_count_read) {
        marks->track_count[0] = data[at + track_count_offset];
        marks->track_count[1] = data[at + track_count_offset + 1];
    }
}

// One block the plain way, or the rest of one from `base` on (`data` lies `base` bytes into the
// block, whose earlier patterns are counted and marked already): `pair_starts` and
// `signature_starts` positions can begin each.
void count_block_portable(const uint8_t* data, size_t pair_starts, size_t signature_starts,
                          const signature_kinds& kinds, uint16_t& signatures, uint16_t& pairs,
                          block_marks* marks = nullptr, size_t base = 0) {
    if (marks == nullptr) {
        pairs = static_cast<uint16_t>(pairs + count_pairs_portable(data, pair_starts));
    } else {
        for (size_t i = 0; i < pair_starts; ++i) {
            if (data[i] == 0xFF && data[i + 1] == 0x2F) mark_pair(marks, pairs++, base + i);
        }
    }
    for (size_t i = 0; i < signature_starts; ++i) {
        if (data[i] == 'H' && is_signature(data, i, kinds)) {
            mark_signature(marks, signatures, data - base, base + i, kinds.readable + base);
            ++signatures;
        }
    }
}

#if defined(QUORVEL_HAVE_AVX2)
// Both patterns in one pass over the block, 32 starts at a time: the pair on its two bytes, the
// signature of HMP on its first and eighth bytes ('H', 'P'), of HMI on its first and fourth
// ('H', '-': its eighth, 'I', is common where near misses of HMP's are), the few candidates
// passing compared in full. One form per set of formats, so that HMP alone costs what it did.
template <bool find_hmp, bool find_hmi>
__attribute__((target("avx2,popcnt,bmi"))) void count_block_avx2(
    const uint8_t* data, size_t pair_starts, size_t signature_starts, const signature_kinds& kinds,
    uint16_t& signatures, uint16_t& pairs, block_marks* marks) {
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i x2f = _mm256_set1_epi8(0x2F);
    const __m256i h = _mm256_set1_epi8('H');
    const __m256i p = _mm256_set1_epi8('P');
    const __m256i dash = _mm256_set1_epi8('-');
    const size_t both = pair_starts < signature_starts ? pair_starts : signature_starts;
    size_t pair_total = 0;
    size_t i = 0;
    for (; i + 32 <= both; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
        const auto pair_mask = static_cast<uint32_t>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, ff), _mm256_cmpeq_epi8(b, x2f))));
        if (marks != nullptr && pair_mask != 0 && pair_total < pairs_marked) {
            // Rare outside of song data: the offsets of the block's first pairs.
            size_t k = pair_total;
            for (uint32_t m = pair_mask; m != 0 && k < pairs_marked; m &= m - 1, ++k) {
                marks->pairs[k] = static_cast<uint32_t>(i + static_cast<size_t>(__builtin_ctz(m)));
            }
        }
        pair_total += static_cast<size_t>(__builtin_popcount(pair_mask));
        __m256i second = _mm256_setzero_si256();
        if (find_hmp) {
            const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 7));
            second = _mm256_cmpeq_epi8(last, p);
        }
        if (find_hmi) {
            const __m256i fourth =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 3));
            second = _mm256_or_si256(second, _mm256_cmpeq_epi8(fourth, dash));
        }
        auto candidates = static_cast<uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, h), second)));
        for (; candidates != 0; candidates &= candidates - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(candidates));
            if (is_signature(data, at, kinds)) {
                mark_signature(marks, signatures, data, at, kinds.readable);
                ++signatures;
            }
        }
    }
    pairs = static_cast<uint16_t>(pairs + pair_total);
    signature_kinds rest = kinds;
    rest.readable = kinds.readable - i;
    count_block_portable(data + i, pair_starts - i, signature_starts > i ? signature_starts - i : 0,
                         rest, signatures, pairs, marks, i);
}
#endif

}  // namespace

void count_patterns(const uint8_t* data, size_t covered, size_t available, size_t block_size,
                    uint16_t* signatures, uint16_t* pairs, const song_formats& formats,
                    block_marks* marks) {
    assert(available >= covered && block_size > 0 && block_size <= (size_t{128} << 10));
    for (size_t from = 0, b = 0; from < covered; from += block_size, ++b) {
        const size_t length = covered - from < block_size ? covered - from : block_size;
        const size_t left = available - from;  // readable from the block's start
        // A pattern begins only where it fits before the end of what is readable.
        const size_t pair_starts = length < left ? length : left - 1;
        const size_t signature_starts = left < song_signature_size ? 0
                                        : length + song_signature_size - 1 <= left
                                            ? length
                                            : left - song_signature_size + 1;
        const signature_kinds kinds{formats.hmp, formats.hmi, left};
        block_marks* block = marks != nullptr ? &marks[b] : nullptr;
        if (block != nullptr) *block = block_marks{};
#if defined(QUORVEL_HAVE_AVX2)
        if (have_avx2()) {
            const auto count_block = !formats.hmi  ? count_block_avx2<true, false>
                                     : formats.hmp ? count_block_avx2<true, true>
                                                   : count_block_avx2<false, true>;
            count_block(data + from, pair_starts, signature_starts, kinds, signatures[b], pairs[b],
                        block);
            continue;
        }
#endif
        count_block_portable(data + from, pair_starts, signature_starts, kinds, signatures[b],
                             pairs[b], block);
    }
}
