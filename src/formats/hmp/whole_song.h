#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "formats/hmp/hmp_header.h"
#include "inputs/input_stream.h"

// The first bytes of a song, read at its signature: a stream cannot go back to them once its
// tracks have been read.
struct song_head {
    uint8_t bytes[0x40];
    size_t size = 0;  // fewer than 0x40 when the input ends first
};

// A song's length when no directory bounds it: the input's end does.
constexpr uint64_t unbounded_song = std::numeric_limits<uint64_t>::max();

// Reads the song's first bytes from `start` on, and leaves the stream there plus what was read.
void read_song_head(input_stream& in, uint64_t start, song_head& head);

// The length of the song at `start` as the game stored it: up to the end of the branch data that
// follows its last track at `tracks_end`. Only when the header (`head`) agrees with the scan: its
// branch offset (+0x20) is the end of the tracks, its 32-bit track count (+0x30) is the 16-bit
// `track_count`, and the whole branch data lies inside the input. Otherwise false, with the
// reason. On a stream the branch data must also end within `in.lookback` bytes of the tracks,
// which the caller keeps within reach (stream_keep) from `tracks_end - 1` on. The whole song
// must also fit in `most_length` bytes: the size of the archive entry the song opens, whose
// next entries are no branch data of it. Moves the stream; the caller puts it back where it
// wants it.
bool measure_whole_song(input_stream& in, uint64_t start, uint64_t tracks_end, uint16_t track_count,
                        const song_head& head, uint64_t& whole_length, std::string& why,
                        uint64_t most_length = unbounded_song);

// The same check and measurement through `read`, whose offsets count from the song's first
// byte, for a song whose tracks are `tracks_length` bytes long (the parallel scan's positioned
// reads).
bool measure_whole_song(const byte_reader& read, uint64_t tracks_length, uint16_t track_count,
                        uint64_t& whole_length, std::string& why,
                        uint64_t most_length = unbounded_song);
