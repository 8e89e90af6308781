#pragma once

// The song formats as a table: one entry per format, which the scans, the song actions and the
// reports reach through `format_entry` rather than through a branch on the format. An entry
// gives the format's signature and names (format_signatures), how its song's end is found and
// decided, its facts for --json and -v, and its conversion to MIDI. A format's code lives in its
// own folder (formats/hmp/, formats/hmi/); this table is the one place that knows them all.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scan_events.h"
#include "core/song_facts.h"
#include "formats/hmp/song_decision.h"
#include "formats/midi/smf_writer.h"
#include "formats/song_reader.h"
#include "settings/run_settings.h"
#include "settings/song_format.h"

// How a format's song ends, which decides how the scans take it.
enum class song_end {
    // At the end-of-track markers (FF 2F and the byte after) of its header's track count, the
    // classic rule: each scan seeks the markers its own way (the parallel scan counts them per
    // block) and `decide_after_markers` decides.
    end_of_track_markers,
    // Where the format's own walk of its bytes says: `decide_walked` reads them from the
    // signature on, through a reader that each scan makes over its input.
    walked,
};

// Decides the walked song whose signature lies at input offset `event.offset`, reading at most
// `most` bytes through `read`, under `settings` (its minimum size). Fills `event` in (kind,
// reason, length, tracks, where the next search begins) and, when accepted, `bytes` with the
// song's bytes. True when accepted. `memo` is the scan's for the input (song_reader.h), the
// same one for each of its signatures in turn, so that bytes walked for one are not walked again
// for the next; it changes no decision.
using walked_decision = bool (*)(const song_bytes_reader& read, uint64_t most,
                                 const scan_settings& settings, walk_memo& memo, scan_event& event,
                                 std::vector<uint8_t>& bytes);

// Decides the song whose markers `found` describes, as decide_hmp_song does.
using markers_decision = bool (*)(const hmp_track_scan& found, const scan_settings& settings,
                                  const whole_song_measure& measure, scan_event& event,
                                  std::string& note);

struct song_format_entry {
    const format_signature& signature;  // its name, extension and signature bytes
    song_end end;
    markers_decision decide_after_markers;  // end_of_track_markers only
    walked_decision decide_walked;          // walked only
    uint64_t most_walked;                   // walked: the most bytes a song of it may hold
    // The facts of the song in [song, song + size), as the scan cut it.
    song_facts (*describe)(const uint8_t* song, size_t size);
    // The song in [song, song + size) as a Standard MIDI File, with only the tracks sound card
    // `card` plays where the format names cards per track (hmp/sound_devices.h); every track
    // when `card` is empty.
    midi_conversion (*convert)(const uint8_t* song, size_t size, std::optional<uint32_t> card);
};

// The entry of `format`.
const song_format_entry& format_entry(song_format format);
