#pragma once

#include <cstdint>
#include <string>

#include "hmp_header.h"
#include "input_stream.h"

// The length of the song at `start` as the game stored it: up to the end of the branch data that
// follows its last track at `tracks_end`. Only when the header agrees with the scan: its branch
// offset (+0x20) is the end of the tracks, its 32-bit track count (+0x30) is the 16-bit
// `track_count`, and the whole branch data lies inside the input. Otherwise false, with the
// reason. Moves the stream; the caller puts it back where it wants it.
bool measure_whole_song(input_stream& in, uint64_t start, uint64_t tracks_end, uint16_t track_count,
                        uint64_t& whole_length, std::string& why);

// The same through `read`, whose offsets count from the song's first byte, for a song whose
// tracks are `tracks_length` bytes long.
bool measure_whole_song(const byte_reader& read, uint64_t tracks_length, uint16_t track_count,
                        uint64_t& whole_length, std::string& why);
