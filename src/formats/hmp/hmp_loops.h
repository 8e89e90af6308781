#pragma once

// The loops of an HMP song as its sound driver reads them from the loop controllers:
//   controller 109, value 128 + id, then at delta 0 in the same track controller 110, the
//   count (255: for ever), starts loop `id`;
//   controller 111, value 128 + id, ends it.
// Songs made for an earlier reading start a loop with controller 110 alone (its value the
// count, 0 for ever) and end it with the next 111: such a start has no id.
//
//   std::optional<hmp_loop> loop;
//   if (!find_repeated_hmp_loop(song, tracks, all_tracks, loop, why)) ...;

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/hmp/hmp_tracks.h"

constexpr uint8_t hmp_loop_id_controller = 109;
constexpr uint8_t hmp_loop_start_controller = 110;
constexpr uint8_t hmp_loop_end_controller = 111;
constexpr uint8_t hmp_loop_for_ever = 255;

struct hmp_loop {
    std::optional<uint8_t> id;  // controller 109's value; none for a start by 110 alone
    uint8_t count = 0;          // controller 110's value: passes played, 255 (or 0) for ever
    uint64_t start_tick = 0;    // of the 110
    uint64_t end_tick = 0;      // of the 111
    uint32_t start_track = 0;   // the tracks and song offsets of the 110 and the 111
    uint32_t end_track = 0;
    uint64_t start_at = 0;
    uint64_t end_at = 0;
};

// The loop the driver repeats, over the tracks in `kept` (bit i for track i, the first 32):
// the first to close whose count is not 1 (a count of 1 plays its passage once, as if it had no
// loop). The song's events are taken in tick order, then track order; an end closes the open
// start of its id, else the open start without one; a start of an id already open replaces it.
// A start that never closes is no loop. Unset where there is none; false, with the reason,
// where a track cannot be read. Holds a constant besides the tracks' readers.
bool find_repeated_hmp_loop(const uint8_t* song, const hmp_song_tracks& tracks, uint32_t kept,
                            std::optional<hmp_loop>& loop, std::string& why);
