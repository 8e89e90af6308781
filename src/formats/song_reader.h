#pragma once

// How a format reads a song it walks, wherever the song lies: in memory, in a file at offsets,
// or ahead in a stream's look-back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

// Reads up to n bytes at offset off, counted from the song's signature, into dst, and returns
// how many it read: fewer than n only where the input ends.
using song_bytes_reader = std::function<size_t(uint64_t off, uint8_t* dst, size_t n)>;

// What the walks of one input's songs have proven about its bytes, kept by a scan from one
// signature to the next of the same input, so that signatures pointing at the same track do not
// walk it again. Each proof, keyed by the input offset where a track's events begin: the events
// from there on read as whole events, none of them the track's end, up to input offset
// `boundary`, where running status is `running`. One per input and scan; a fresh one proves
// nothing. Holds at most `walk_memo_proofs` proofs (see hmi_song.h for which are kept).
struct walk_proof {
    uint64_t boundary = 0;
    uint8_t running = 0;
};

constexpr size_t walk_memo_proofs = 4096;

struct walk_memo {
    std::map<uint64_t, walk_proof> proofs;              // by the input offset of the events
    std::set<std::pair<uint64_t, uint64_t>> by_length;  // (boundary - events, events) of each
};
