#pragma once

// Whether a signature gives an HMP song, once its end-of-track markers have been sought: the
// one decision that the streaming scan and the parallel scan both take, so that they cannot
// differ on it.

#include <cstdint>
#include <functional>
#include <string>

#include "core/scan_events.h"
#include "settings/run_settings.h"

// What the search for a song's end-of-track markers found.
struct hmp_track_scan {
    uint64_t start = 0;         // the signature's offset
    int16_t tracks = 0;         // the header's 16-bit track count
    int32_t markers_found = 0;  // FF 2F pairs found before the search stopped
    bool all_found = false;     // the search found the last pair it needed
    // Where the search stopped: right after the last FF 2F found, or the end of the input.
    uint64_t after_search = 0;
    bool byte_after = false;  // the input holds the byte after that last FF 2F
};

// Measures the song as the game stored it, up to the end of its branch data, for tracks that
// end at input offset `tracks_end`: as `measure_whole_song` does, from where the scan reads.
using whole_song_measure =
    std::function<bool(uint64_t tracks_end, uint64_t& whole_length, std::string& why)>;

// Decides the signature of `found` under `settings` (its minimum size, --whole, and whether
// the facts of --json want the branch data measured) and fills `event` in: its kind
// (song_accepted or song_skipped), reason, length, tracks, markers found, where the next
// signature search begins and the branch data's size. `note` gets what the user should know
// about an accepted song (branch data that --whole could not take). True when accepted.
bool decide_hmp_song(const hmp_track_scan& found, const scan_settings& settings,
                     const whole_song_measure& measure, scan_event& event, std::string& note);
