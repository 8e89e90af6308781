#pragma once

// --whole: a song with the branch data after its last track, as the game stored it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "formats/hmp/hmp_header.h"

// A song's length when no directory bounds it: the input's end does.
constexpr uint64_t unbounded_song = std::numeric_limits<uint64_t>::max();

// The length of the song as the game stored it: up to the end of the branch data that follows
// its last track, read through `read`, whose offsets count from the song's first byte, for a
// song whose tracks are `tracks_length` bytes long. Only when the header agrees with the scan:
// its branch offset (+0x20) is the end of the tracks, its track count field (+0x30) holds the
// scan's `track_count` (read_track_count), and the whole branch data lies inside what `read`
// reads. The whole song must also fit in `most_length` bytes: the size of the archive entry the
// song opens, whose next entries are no branch data of it. Otherwise false, with the reason.
bool measure_whole_song(const byte_reader& read, uint64_t tracks_length, uint16_t track_count,
                        uint64_t& whole_length, std::string& why,
                        uint64_t most_length = unbounded_song);
