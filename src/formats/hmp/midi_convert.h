#pragma once

// Converts an HMP song to a Standard MIDI File that plays every tick at the same time, through
// the writer both formats share (formats/midi/smf_writer.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/midi/smf_writer.h"

// Converts the HMP song in [song, song + size). The bytes run from the signature to at least
// the end of the last track; anything after it (branch data) is ignored, since the chunks are
// walked by count and length. Holds no more memory than the file it returns and a constant;
// each track is decoded once, into scratch of the file's bound (convert_to_smf), where that
// bound is small, else counted first and written at the file's exact size. An allocation
// that fails gives a refusal, never an exception.
//
// The file is of format 1: a first track holding only the tempo, then one track per HMP chunk,
// track 0 included, in order. Its division and tempo make each tick last exactly 1/R s for the
// song's tick rate R: division R and one second a quarter note where R is 32767 or less, else
// the exact ratio in the smallest terms; where that division is still above 32767 (R = 32771),
// WildMIDI's own timing of the HMP, division 60 and 60,000,000 / R us truncated, with a note. Every
// channel event carries its status byte. The loop the driver repeats (find_repeated_hmp_loop of
// hmp_loops.h, over the tracks kept) gets Marker metas "loopStart" and "loopEnd" at its
// controllers 110 and 111; the other loops' 110 and 111 and the other HMI controllers (103, 104,
// 106 to 109, 113, 114, 116, 117, 119) are dropped, their time kept.
//
// Every file is valid to a strict reader: no data byte of 0x80 or more, no meta type of 0x80 or
// more, no sysex byte of 0x80 or more but a closing F7, and every meta of a fixed layout has its
// length. Where a song holds bytes no file may, it is still converted, as WildMIDI plays it, and
// `note` says what changed (kinds, counts and the first place of each):
// - a key number or a bend's low byte of 0x80 or more: its low 7 bits, as WildMIDI takes it;
// - a velocity, controller value or pressure of 0x80 or more: 0x7F; a bend's high byte of 0x80
//   or more, which WildMIDI plays beyond the bend range: the highest bend, 0x3FFF;
// - a controller or program number of 0x80 or more: dropped (WildMIDI ignores such a controller
//   and has no such program);
// - driver events (FE), tempo metas (HMP timing is the tick rate alone; players ignore them),
//   metas of type 0x80 or more or of a length their type does not allow, sysex holding bytes of
//   0x80 or more: dropped, their time kept;
// - a gap longer than a MIDI delta can hold (2^28 - 1 ticks): carried by empty text metas;
// - a delta time of 2^32 ticks or more (5 bytes or longer): its low 32 bits, as WildMIDI reads it.
// Refused: a song whose header or chunks cannot be read, a tick rate of 0, or above 60,000,000
// with no exact timing (WildMIDI's tempo would be 0), an event cut off or of an unknown status (F1
// to FD), running status with no status before it, a delta with a group at bit 32 or above, a track
// without its end (WildMIDI refuses or cannot read all of these), a file larger than
// max_midi_file_size, or one the memory cannot hold.
//
// `kept_tracks` (bit i for track i, track 0 the lowest) leaves the other tracks out of the file,
// as a sound card plays only its own (--device); a track left out is not converted, so a fault
// in its events refuses nothing.
constexpr uint32_t all_tracks = 0xFFFFFFFF;
midi_conversion convert_hmp_to_midi(const uint8_t* song, size_t size,
                                    uint32_t kept_tracks = all_tracks);

// convert_hmp_to_midi with only the tracks sound card `card` plays (its id, sound_devices.h):
// those naming a card it plays, by tracks_of_device, and those naming none; every track when
// `card` is empty or the header names no card. A song whose tracks all name other cards, and
// whose tracks naming none strike no note, is refused (it would be silent on that card), its
// reason naming the cards its tracks are for: "no track plays on mpu401 (its tracks are for fm,
// opl3, gus)".
midi_conversion convert_hmp_for_card(const uint8_t* song, size_t size,
                                     std::optional<uint32_t> card);
