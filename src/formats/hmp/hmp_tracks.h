#pragma once

// An HMP song's tracks, held in memory: its header and chunks, a reader of each chunk's events,
// and the song's duration.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/hmp/hmp_header.h"
#include "formats/midi/track_events.h"

// The header and the track chunks of a song held in memory.
struct hmp_song_tracks {
    hmp_header header;
    std::vector<hmp_chunk> chunks;  // header.track_count of them, track 0 first
};

// Reads the header and walks the chunks of the song in [song, song + size); bytes after the last
// chunk (branch data) are not read. False, with a short lower-case reason speaking of "the song",
// on any fault read_hmp_header or walk_hmp_chunks reports, or a tick rate of 0 (nothing can time
// such a song).
bool read_hmp_tracks(const uint8_t* song, size_t size, hmp_song_tracks& tracks, std::string& why);

// A reader of the events of `chunk`, track `index` of the song.
hmp_track_reader hmp_track_events(const uint8_t* song, const hmp_chunk& chunk, uint32_t index);

// The song's length in seconds: the time of the last end-of-track event across its tracks, ticks
// over the header's tick rate, as the MIDI conversion times them. False, with the reason, where
// the song cannot be read (the reasons read_hmp_tracks and next_hmp_event give).
bool hmp_song_duration(const uint8_t* song, size_t size, double& seconds, std::string& why);
