#pragma once

#include <cstdint>
#include <string>

#include "actions/song_actions.h"
#include "core/scan_events.h"
#include "formats/song_reader.h"
#include "inputs/input_stream.h"
#include "settings/run_settings.h"

// Handles the song whose signature `search` found at `position`: reads its track count, follows
// it to the end of its last track, and decides whether it gives a song. An accepted song goes
// to the song actions, which write its files and tell its events; a skipped one is told with
// the reason. Every signature uses up a song number, written or not. Leaves the stream where
// the next signature search begins, which each event also gives as `resume_offset`: the end of
// the accepted song, or where the end-of-track scan stopped. Ends the run with status 1 when an
// output cannot be written.
void extract_song(input_stream& in, int64_t position, const input_songs& songs,
                  int64_t& song_number);

// Takes the signature of `format` that `search_signature` found at `position`, as its format's
// entry says its song ends (formats/format_table.h): at its end-of-track markers, with
// `extract_song`; or where the format's walk of its bytes ends, read from the input at offsets
// (a file) or ahead in the stream's look-back (a stream), leaving the stream at the song's end,
// or right after the signature when it gives no song. `memo` is the scan's for the input, passed
// to each signature in turn (formats/song_reader.h).
void take_song(input_stream& in, int64_t position, song_format format, const input_songs& songs,
               int64_t& song_number, walk_memo& memo);

// Finds every signature of the settings' formats from the stream's position on and hands each to
// `take_song`: the streaming scan, on one thread.
void scan_songs(input_stream& in, const input_songs& songs);

// The same for one input named `input_argument`, its songs named and acted on under
// `settings` and told to `observe`.
void scan_songs(input_stream& in, const std::string& input_argument, const scan_settings& settings,
                const scan_observer& observe);
void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number,
                  const scan_observer& observe);
