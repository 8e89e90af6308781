#pragma once

// What a song's format tells about it, for the records of --json and -v: each format fills in
// what it knows (hmp/hmp_facts.h, hmi/hmi_facts.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device_lists.h"

struct song_facts {
    std::string variant = "unknown";           // "old", "new" or "unknown" header layout; "hmi"
    std::optional<uint32_t> ticks_per_second;  // the tick rate at 0x38 (HMI: 0xD4), when known
    std::optional<double> duration_seconds;    // when the song converts to MIDI
    // HMI songs only: the first loop start (FE 14) and end (FE 15) in any track, and the name
    // of the MIDI file the song was made from, from its trailer.
    std::optional<double> loop_start_seconds;
    std::optional<double> loop_end_seconds;
    std::optional<std::string> source_name;
    // HMI songs only: where the sound driver's rules make the song play otherwise than its bytes
    // read as MIDI (describe_hmi_rules), or empty.
    std::string driver_rules;
    // The sound device ids each track names (formats/hmp/sound_devices.h); a track naming none
    // plays on every card. No tracks when the header is cut off before them.
    device_lists track_devices;
};
