#pragma once

// Converts an HMP song to a Standard MIDI File that plays every tick at the same time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Converts the HMP song in [song, song + size) to a Standard MIDI File in `smf`. The bytes run
// from the signature to at least the end of the last track; anything after it (branch data) is
// ignored, since the chunks are walked by count and length. False, with a short lower-case
// reason in `why` (the track and song offset where it applies), when the song cannot be
// converted; `smf` is then left empty.
//
// The file is of format 1: a first track holding only the tempo, then one track per HMP chunk,
// track 0 included, in order. Its division is the song's tick rate R (ticks per second) and its
// tempo one second per quarter note, so each tick lasts 1/R s as in the HMP. Every channel
// event carries its status byte. Controllers 110 and 111 (the HMI global loop) become Marker
// metas "loopStart" and "loopEnd"; the other HMI controllers (103, 104, 106 to 109, 113, 114,
// 116, 117, 119), driver events (FE) and tempo metas are dropped, their time kept. No data byte
// of 0x80 or more is written: a song that holds one where it would be copied is refused.
bool convert_hmp_to_midi(const uint8_t* song, size_t size, std::vector<uint8_t>& smf,
                         std::string& why);
