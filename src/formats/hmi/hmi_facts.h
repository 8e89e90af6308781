#pragma once

// What an HMI song's header, tracks and trailer tell, for --json and -v.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/song_facts.h"

// When an HMI song plays, in ticks, from the event decoder the MIDI conversion uses.
struct hmi_timing {
    uint64_t end = 0;  // the last end-of-track event across the tracks (notes end with them)
    std::optional<uint64_t> loop_start;  // the first FE 14 in any track
    std::optional<uint64_t> loop_end;    // the first FE 15 in any track
};

// The timing of the HMI song in [song, song + size). False, with the reason, where it is no
// song (as measure_hmi_song says).
bool hmi_song_timing(const uint8_t* song, size_t size, hmi_timing& timing, std::string& why);

// The facts of the HMI song in [song, song + size), its bytes from the signature to the end of
// its trailer: variant "hmi", the tick rate, and where the song reads, its duration, loop and
// source name (durations and loop times only where the tick rate is not 0).
song_facts describe_hmi_song(const uint8_t* song, size_t size);
