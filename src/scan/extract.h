#pragma once

#include <cstdint>
#include <string>

#include "cli/run_settings.h"
#include "inputs/input_stream.h"
#include "scan/scan_events.h"

// Handles the song whose signature `search` found at `position`: reads its track count, follows
// it to the end of its last track and, if every announced end-of-track marker was found and it
// is at least `settings.min_size` long, writes it to its numbered file. Tells `observe` what it
// decided (accepted, then written; or skipped, with the reason). Every signature uses up a song
// number, written or not. Leaves the stream where the next signature search begins, which each
// event also gives as `resume_offset`: the end of the accepted song, or where the end-of-track
// scan stopped. Ends the run with status 1 when an output cannot be written.
void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number,
                  const scan_observer& observe);

// The output name for song `number`: the input argument's first characters before its first
// '.', at most five, then the number with at least three digits, then ".hmp".
std::string make_output_name(const std::string& input_argument, int64_t number);

// `prefix`, then `number` with at least three digits, then ".hmp".
std::string numbered_name(const std::string& prefix, int64_t number);

// The name and place of song `number`'s file under `settings`: inside `output_dir`, named from
// the input's file name without its folders; without it, as `make_output_name` gives. A
// `name_prefix` takes the place of the input's characters.
std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number);

// Finds every signature from the stream's position on and hands each to `extract_song`.
void scan_songs(input_stream& in, const std::string& input_argument, const scan_settings& settings,
                const scan_observer& observe);
