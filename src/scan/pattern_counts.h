#pragma once

// Counting the scan's two patterns per block, for the parallel scan: how many end-of-track
// pairs (FF 2F) and how many signatures begin in each block. A pattern that straddles two
// blocks is counted once, in the block where it begins.

#include <cstddef>
#include <cstdint>

#include "settings/song_format.h"

// The positions i in [0, starts) where data[i] == FF and data[i + 1] == 2F. data[starts] must
// be readable when starts > 0.
size_t count_end_of_track_pairs(const uint8_t* data, size_t starts);

// Where a block's first patterns begin, so that the parallel scan's resolver seldom reads the
// block again: the offsets (from the block's start) of its first `pairs_marked` end-of-track
// pairs, and of its first signature with the format it gives and, when readable, the two bytes
// of its track count. How many of each are there is the block's count.
constexpr size_t pairs_marked = 4;
struct block_marks {
    uint32_t pairs[pairs_marked] = {};
    uint32_t signature = 0;
    song_format signature_format = song_format::hmp;
    bool track_count_read = false;  // the track count's bytes were readable with the block
    uint8_t track_count[2] = {};
};

// Counts both patterns in the `blocks` blocks of `block_size` bytes at `data` (the last one may
// be shorter), where `available` bytes are readable from `data` on: the blocks themselves and
// up to longest_signature_size - 1 bytes past them, so that a pattern beginning in the last
// block is seen whole. Adds each block's counts to signatures[b] (the signatures of every
// format in `formats`) and pairs[b], which start at 0 when `marks` is given, and then sets
// marks[b]. Each count fits 16 bits for blocks of up to 128 KiB.
void count_patterns(const uint8_t* data, size_t covered, size_t available, size_t block_size,
                    uint16_t* signatures, uint16_t* pairs, const song_formats& formats = {},
                    block_marks* marks = nullptr);
