#pragma once

#include <cstddef>

// The sizes the parallel scan works in. The tests shrink them so that every boundary falls
// everywhere.
struct parallel_geometry {
    size_t block_size = size_t{4} << 10;  // counted as one: two 16-bit counts per 4 KiB
    size_t window_blocks = 4096;          // 16 MiB at a time: the resolver trails by one
    // window, so small ones keep the serial tail after the last count short
    size_t chunk_blocks = 64;  // 256 KiB per read, which stays in the L2 cache
};
