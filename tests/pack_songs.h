#pragma once

// Songs for the pack mode's tests, whose loop the render must find to the frame.

#include <cstdint>

#include "hmp_song_builder.h"

// A song at 100 ticks a second: a note of the intro ringing into the loop, and notes struck
// at the loop's start and let go before its end. The loop is [start, end) in ticks (no loop
// without `markers`); the song ends at `song_end`.
// Each pass lasts 64 ticks or a multiple, 0.64 s: a whole number of FluidSynth's blocks of 64
// frames at 44.1 and 48 kHz alike, so that every pass's events fall on the same frames of the
// pass and a pass that follows a pass sounds the same, sample for sample, as the one before.
inline hmp_song_spec pack_song(uint64_t start, uint64_t end, uint64_t song_end,
                               bool markers = true) {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(2);
    hmp_track_spec& t = recipe.tracks[1];
    uint64_t at = 0;
    const auto step = [&](uint64_t tick) {
        const uint64_t delta = tick - at;
        at = tick;
        return delta;
    };
    control_change(t, step(0), 0, 7, 127);
    note_on(t, 0, 0, 57, 100);  // the intro's note, ringing into the loop
    if (markers) control_change(t, step(start), 0, 110, 0);
    note_on(t, step(start), 0, 69, 110);
    note_off(t, step(start + 10), 0, 57);
    note_off(t, step(start + 20), 0, 69);
    add_note(t, step(start + 30), 0, 76, 90, 10);
    at += 10;
    if (markers) control_change(t, step(end), 0, 111, 0);
    t.end_delta = song_end - at;
    return recipe;
}
