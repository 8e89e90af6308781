#pragma once

// The sound device ids each track of a song names, held flat in one fixed block, so that a
// song's lists cost no allocation however many tracks it has: track t's ids are
// ids[device_begin(lists, t)] up to ids[lists.end[t]].

#include <cstddef>
#include <cstdint>

struct device_lists {
    static constexpr uint32_t most_tracks = 32;  // an HMP header's table holds 32 tracks
    static constexpr uint32_t most_a_track = 5;  // of five ids each
    uint32_t tracks = 0;  // the tracks listed; 0 where the song names no table
    uint8_t end[most_tracks] = {};
    uint32_t ids[most_tracks * most_a_track] = {};
};

// Where track `track`'s ids begin in `lists.ids`; they end at lists.end[track].
inline size_t device_begin(const device_lists& lists, uint32_t track) {
    return track == 0 ? 0 : lists.end[track - 1];
}
