#pragma once

// --whole on a stream: the branch data is measured from what the stream keeps within reach,
// and the song's header from its first bytes, read as they passed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/hmp/whole_song.h"
#include "inputs/input_stream.h"

// The first bytes of a song, read at its signature: a stream cannot go back to them once its
// tracks have been read.
struct song_head {
    uint8_t bytes[0x40];
    size_t size = 0;  // fewer than 0x40 when the input ends first
};

// Reads the song's first bytes from `start` on, and leaves the stream there plus what was read.
void read_song_head(input_stream& in, uint64_t start, song_head& head);

// measure_whole_song for the song at `start` of `in`, whose tracks end at `tracks_end`, with
// its header read from `head`, and the whole song in at most `most_length` bytes. On a stream
// the branch data must also end within `in.lookback` bytes of the tracks, which the caller
// keeps within reach (stream_keep) from `tracks_end - 1` on. Moves the stream; the caller puts
// it back where it wants it.
bool measure_whole_song(input_stream& in, uint64_t start, uint64_t tracks_end, uint16_t track_count,
                        const song_head& head, uint64_t& whole_length, std::string& why,
                        uint64_t most_length = unbounded_song);
