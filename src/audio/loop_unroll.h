#pragma once

// The game's loop, played out on the MIDI events before synthesis: the song up to its loop end,
// then the loop again and again, each pass starting from the state the first one started from.

#include <array>
#include <cstdint>
#include <optional>

#include "audio/midi_timeline.h"

// The loop of a song, in ticks: the body [start, end) sounds again after `end`.
struct song_loop {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The loop the markers "loopStart" and "loopEnd" mark (the conversion's markers for the HMI
// global loop): the first loopStart, and the first loopEnd after it. Empty when either is
// missing or the loop would be empty.
std::optional<song_loop> find_loop(const midi_timeline& timeline);

// What a channel holds before any event: each controller's value, the program and the bend, as
// the synthesizer sets them. A controller first set inside the loop body is set back to this at
// each pass's start, since that is what the first pass started with.
struct channel_defaults {
    std::array<std::array<uint8_t, 128>, 16> controllers{};
    std::array<uint8_t, 16> programs{};
    uint16_t bend = 0x2000;
};

// The General MIDI values: volume 100, pan and balance 64, expression 127, the RPN and NRPN
// numbers 127 (none selected), every other controller 0, program 0, the bend centred.
channel_defaults general_midi_defaults();

// The song with its loop played out: the events before `loop.end`, then the body again and
// again, each pass moved on by the loop's length, until the pass that begins at or after
// `until` (a tick past the end of the first pass). At each pass's start, before its events:
// the notes sounding at the loop end that were not sounding at the loop start are let go, the
// controllers, programs, bends and pressures that differ from the loop start's are set back to
// them, and the notes that were sounding at the loop start (held across it) are struck again,
// with their velocities. A note sounding at both goes on sounding. The data entry controllers
// (6, 38, 96, 97) and the parameter numbers (98 to 101) are not set back, since a value sent
// again would change whatever parameter is selected; nor are the channel mode messages (120
// and above). The loop markers are dropped. The end is `until`.
midi_timeline unroll_loop(const midi_timeline& song, song_loop loop, uint64_t until,
                          const channel_defaults& defaults);
