#pragma once

// Converts an HMI song to a Standard MIDI File that plays every tick at the same time, with the
// writer the HMP conversion uses (formats/midi/smf_writer.h): the same timing, the same file
// limits, the same changes for bytes no file may hold, and the same notes.

#include <cstddef>
#include <cstdint>

#include "formats/midi/smf_writer.h"

// Converts the HMI song in [song, song + size): the bytes from the signature to the end of its
// trailer, as the scan cut them. The file is of format 1: a first track holding only the tempo,
// then one track per HMI track, in order; division and tempo from the tick rate at 0xD4, as for
// HMP. What differs from HMP:
// - each note-on's duration becomes a note-off (8x, key, 0x40) that many ticks later; at one
//   tick, the note-offs due there come before the events read there, so that a note ending
//   where the same key is struck again ends first; a key struck again on its channel while it
//   sounds ends where the new strike's duration says (the earlier end is dropped, as WildMIDI
//   plays it, so that it cannot cut the new note short); a note of duration 0 ends right
//   after it begins (WildMIDI never ends it, which would leave it hanging); a note lasting past
//   its track's end-of-track event ends with it, as WildMIDI plays it;
// - FE 14 and FE 15 (the loop's start and end) become Marker metas "loopStart" and "loopEnd",
//   as controllers 110 and 111 do; the other FE events are dropped, with the note HMP uses.
// Refused, with the reason: a song measure_hmi_song refuses, a tick rate of 0, and the
// conversion's own limits.
midi_conversion convert_hmi_to_midi(const uint8_t* song, size_t size);
