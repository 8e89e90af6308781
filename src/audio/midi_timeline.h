#pragma once

// A Standard MIDI File as one timeline: every event of every track at its tick, in the order a
// player meets them, and back to a file. The loop unrolling works on it, before synthesis.

#include <cstddef>
#include <cstdint>
#include <vector>

// One event as the file holds it, with its status byte even where the file used running
// status: a channel event, a meta (FF, type, length, data) or a sysex (F0 or F7, length, data).
struct timed_event {
    uint64_t tick = 0;
    uint32_t track = 0;
    std::vector<uint8_t> bytes;
};

struct midi_timeline {
    uint16_t division = 0;            // ticks a quarter note (SMPTE timing is refused)
    uint32_t tempo = 500000;          // microseconds a quarter note: the first tempo meta's
    std::vector<timed_event> events;  // by tick, then track, then the order in the track
    uint64_t end_tick = 0;            // where the last track ends
};

// Reads the file in [data, data + size). False when it is not a file this reader knows: no
// header, SMPTE timing, a chunk or event cut off, a running status with no status before it.
// End-of-track metas are not kept as events; their time is `end_tick`.
bool read_midi_timeline(const uint8_t* data, size_t size, midi_timeline& timeline);

// Writes the timeline as a Standard MIDI File of format 0, one track ending at `end_tick`.
std::vector<uint8_t> write_midi_timeline(const midi_timeline& timeline);

// How long a tick lasts at the timeline's division and tempo.
double seconds_per_tick(const midi_timeline& timeline);

// The meta event of `type` with the text `text` (FF 06 "loopStart", say).
bool is_meta_text(const timed_event& event, uint8_t type, const char* text);

// A note-on of a velocity above 0: something sounds.
bool is_note_on(const timed_event& event);
