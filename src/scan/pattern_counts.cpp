#include "scan/pattern_counts.h"

#include <cassert>
#include <cstring>

#include "formats/hmp/hmp_header.h"
#include "scan/search.h"
#include "scan/signature_filter.h"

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

// What a block's signature count takes: the signatures looked for, and how many bytes are
// readable from the block's start (a longer signature needs more of them).
struct signature_kinds {
    const signature_filter& filter;
    size_t readable = 0;
};

// The format of the counted signature that begins at data[i], or nullptr; `i` is one of the
// block's signature starts (room for the shortest signature).
inline const format_signature* is_signature(const uint8_t* data, size_t i,
                                            const signature_kinds& kinds) {
    return signature_at(data + i, kinds.readable - i, kinds.filter);
}

// Notes a pair at `at` (from the block's start) among the block's first ones.
inline void mark_pair(block_marks* marks, uint16_t pairs_before, size_t at) {
    if (marks != nullptr && pairs_before < pairs_marked) {
        marks->pairs[pairs_before] = static_cast<uint32_t>(at);
    }
}

// Notes the block's first signature, of `format` at `at` from the block's start, whose bytes
// from there on are readable up to `readable`.
inline void mark_signature(block_marks* marks, uint16_t signatures_before, const uint8_t* data,
                           size_t at, size_t readable, song_format format) {
    if (marks == nullptr || signatures_before > 0) return;
    marks->signature = static_cast<uint32_t>(at);
    marks->signature_format = format;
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
    if (signature_starts == 0) return;
    const uint8_t first = static_cast<uint8_t>(kinds.filter.rows[0]->bytes[0]);
    for (size_t i = 0; i < signature_starts; ++i) {
        if (kinds.filter.shared_first && data[i] != first) continue;
        if (const format_signature* row = is_signature(data, i, kinds)) {
            mark_signature(marks, signatures, data - base, base + i, kinds.readable + base,
                           row->format);
            ++signatures;
        }
    }
}

#if defined(QUORVEL_HAVE_AVX2)
// Both patterns in one pass over the block, 32 starts at a time: the pair on its two bytes, each
// signature of `set` on its first byte and its filter byte (format_signature::filter_at), the
// few candidates passing compared in full. One form per set of formats, so that HMP alone costs
// what one pattern does.
template <unsigned set>
__attribute__((target("avx2,popcnt,bmi"))) void count_block_avx2(
    const uint8_t* data, size_t pair_starts, size_t signature_starts, const signature_kinds& kinds,
    uint16_t& signatures, uint16_t& pairs, block_marks* marks) {
    const __m256i ff = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i x2f = _mm256_set1_epi8(0x2F);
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
        auto candidates =
            static_cast<uint32_t>(_mm256_movemask_epi8(avx2_candidates<set>(data + i, a)));
        for (; candidates != 0; candidates &= candidates - 1) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(candidates));
            if (const format_signature* row =
                    signature_in_set_at<set>(data + at, kinds.readable - at)) {
                mark_signature(marks, signatures, data, at, kinds.readable, row->format);
                ++signatures;
            }
        }
    }
    pairs = static_cast<uint16_t>(pairs + pair_total);
    const signature_kinds rest{kinds.filter, kinds.readable - i};
    count_block_portable(data + i, pair_starts - i, signature_starts > i ? signature_starts - i : 0,
                         rest, signatures, pairs, marks, i);
}

using block_count = void (*)(const uint8_t*, size_t, size_t, const signature_kinds&, uint16_t&,
                             uint16_t&, block_marks*);

// The form for the set of formats looked for (format_set_of).
template <unsigned set = 1>
block_count block_count_for(unsigned wanted) {
    if constexpr (set > every_format_set) {
        return nullptr;
    } else {
        if (wanted == set) return count_block_avx2<set>;
        return block_count_for<set + 1>(wanted);
    }
}
#endif

}  // namespace

void count_patterns(const uint8_t* data, size_t covered, size_t available, size_t block_size,
                    uint16_t* signatures, uint16_t* pairs, const song_formats& formats,
                    block_marks* marks) {
    assert(available >= covered && block_size > 0 && block_size <= (size_t{128} << 10));
    const signature_filter& filter = signature_filter_of(formats);
#if defined(QUORVEL_HAVE_AVX2)
    const block_count count_block =
        filter.count > 0 && have_avx2() ? block_count_for(filter.set) : nullptr;
#endif
    for (size_t from = 0, b = 0; from < covered; from += block_size, ++b) {
        const size_t length = covered - from < block_size ? covered - from : block_size;
        const size_t left = available - from;  // readable from the block's start
        // A pattern begins only where it fits before the end of what is readable.
        const size_t pair_starts = length < left ? length : left - 1;
        const size_t signature_starts = filter.count == 0 || left < min_signature_size ? 0
                                        : length + min_signature_size - 1 <= left
                                            ? length
                                            : left - min_signature_size + 1;
        const signature_kinds kinds{filter, left};
        block_marks* block = marks != nullptr ? &marks[b] : nullptr;
        if (block != nullptr) *block = block_marks{};
#if defined(QUORVEL_HAVE_AVX2)
        if (count_block != nullptr) {
            count_block(data + from, pair_starts, signature_starts, kinds, signatures[b], pairs[b],
                        block);
            continue;
        }
#endif
        count_block_portable(data + from, pair_starts, signature_starts, kinds, signatures[b],
                             pairs[b], block);
    }
}
