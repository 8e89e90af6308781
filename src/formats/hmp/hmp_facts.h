#pragma once

// What an HMP song's header and events tell, for the records of --json and -v.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/song_facts.h"

// The facts of the song in [song, song + size): its bytes from the signature on, at least to
// the end of its last track for a duration.
song_facts describe_song(const uint8_t* song, size_t size);

// The track count the scan read in the song's header, 0 when it is cut off or below 1: as many
// tracks as name their sound devices.
uint32_t declared_tracks(const uint8_t* song, size_t size);

// describe_song with the sound devices each track names (sound_devices.h), for as many tracks
// as the scan read the header to have: the facts of --json.
song_facts describe_hmp_song(const uint8_t* song, size_t size);

// How long the song plays, from the event decoder that the MIDI conversion uses: the longest of
// its tracks, in ticks up to its end-of-track event, divided by the tick rate. Empty when the
// song cannot be decoded.
std::optional<double> song_duration_seconds(const uint8_t* song, size_t size);
