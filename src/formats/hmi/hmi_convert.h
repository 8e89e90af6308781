#pragma once

// Converts an HMI song to a Standard MIDI File that plays it as the song's sound driver plays
// it, every tick at the same time, with the writer the HMP conversion uses
// (formats/midi/smf_writer.h): the same timing, the same file limits, the same changes for bytes
// no file may hold, and the same notes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/hmi/hmi_song.h"
#include "formats/midi/smf_writer.h"

// Which of the driver's rules changed what a song's bytes say, for the facts of -v.
struct hmi_rules {
    uint32_t tracks_moved = 0;     // tracks with a channel event stored on another channel
    uint64_t channel_locks = 0;    // controllers 105 dropped
    uint64_t one_tick_notes = 0;   // notes of duration 0, which sound for one tick
    uint64_t moved_note_offs = 0;  // note-offs written in an earlier track, to be told first
                                   // (counted by the conversion alone)
    uint64_t branch_points = 0;    // FE 10, which plays as nothing
};

// The rules' facts in a few words ("channels from 6 track headers, 12 controllers 105
// dropped"), or empty where none changed anything.
std::string describe_hmi_rules(const hmi_rules& rules);

// Converts the HMI song in [song, song + size): the bytes from the signature to the end of its
// trailer, as the scan cut them. The file is of format 1: a first track holding only the tempo,
// then one track per HMI track, in order; division and tempo from the tick rate at 0xD4, as for
// HMP. What differs from HMP, as the driver plays it:
// - every channel event is sent on its track's channel (hmi_channel_field), where the track
//   names one; controller 105 (hmi_channel_lock_controller) is dropped, its time kept;
// - a note-on struck at tick T with duration d becomes a note-off (8x, key, 0x40) at T + d + 1,
//   so a note of duration 0 sounds for one tick; at each tick the note-offs come before every
//   track's new events (a note-off is written in the first track with a new event on its
//   channel at its tick, when that comes before its own); a key struck again while it sounds
//   keeps both note-offs; a note lasting past its track's end-of-track event ends with it;
// - FE 14 and FE 15 (the loop's start and end) become Marker metas "loopStart" and "loopEnd",
//   as controllers 110 and 111 do; FE 10, a branch point, plays as nothing and is dropped
//   silently; the other FE events are dropped, with the note HMP uses.
// `applied`, when given, gets the rules' facts. Refused, with the reason: a song
// measure_hmi_song refuses, a tick rate of 0, and the conversion's own limits.
midi_conversion convert_hmi_to_midi(const uint8_t* song, size_t size, hmi_rules* applied = nullptr);

// Each track's channel (-1 where it names none) and the rules' facts of an accepted song, as
// the conversion applies them; false, with the reason, where a track cannot be read.
bool hmi_driver_rules(const hmi_song& layout, std::vector<int>& channels, hmi_rules& rules,
                      std::string& why);
