#pragma once

// How a format reads a song it walks, wherever the song lies: in memory, in a file at offsets,
// or ahead in a stream's look-back.

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to n bytes at offset off, counted from the song's signature, into dst, and returns
// how many it read: fewer than n only where the input ends.
using song_bytes_reader = std::function<size_t(uint64_t off, uint8_t* dst, size_t n)>;

// What the walks of one input's songs have proven about its bytes, kept by a scan from one
// signature to the next of the same input, so that signatures pointing into the same track do
// not walk it again: the events from input offset `events_at` on read as whole events, none of
// them the track's end, up to input offset `boundary`, where running status is `running`. One
// per input and scan; a fresh one proves nothing.
struct walk_memo {
    uint64_t events_at = UINT64_MAX;
    uint64_t boundary = 0;
    uint8_t running = 0;
};
