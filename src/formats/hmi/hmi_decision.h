#pragma once

// Whether an HMI signature gives a song: the one decision that the streaming scan and the
// parallel scan both take, so that they cannot differ on it.

#include <cstdint>

#include "core/scan_events.h"
#include "formats/hmi/hmi_song.h"
#include "settings/run_settings.h"

// Decides the HMI signature at input offset `event.offset`, whose bytes `read` gives from the
// signature on, reading at most `most` of them, under `settings` (its minimum size). Fills
// `event` in: its kind (song_accepted or song_skipped), reason and `why`, length, tracks and
// where the next signature search begins: the song's end when it is one (signatures inside it
// are passed over, as inside an HMP song), else right after the signature. `song` holds the
// song's bytes once accepted. True when accepted.
bool decide_hmi_song(const song_bytes_reader& read, uint64_t most, const scan_settings& settings,
                     scan_event& event, hmi_song& song);

// The same in a scan that keeps `memo` for the input (measure_hmi_song), with the same result.
bool decide_hmi_song(const song_bytes_reader& read, uint64_t most, const scan_settings& settings,
                     walk_memo& memo, scan_event& event, hmi_song& song);
