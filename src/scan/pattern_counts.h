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

// Counts both patterns in the `blocks` blocks of `block_size` bytes at `data` (the last one may
// be shorter), where `available` bytes are readable from `data` on: the blocks themselves and
// up to longest_signature_size - 1 bytes past them, so that a pattern beginning in the last
// block is seen whole. Adds each block's counts to signatures[b] (the signatures of every
// format in `formats`) and pairs[b]. Each count fits 16 bits for blocks of up to 128 KiB.
void count_patterns(const uint8_t* data, size_t covered, size_t available, size_t block_size,
                    uint16_t* signatures, uint16_t* pairs, const song_formats& formats = {});
