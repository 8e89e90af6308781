#pragma once

#include <cstdint>
#include <string>

#include "input_stream.h"
#include "run_settings.h"
#include "scan_events.h"

// The signature that opens every HMP song, and the end-of-track marker FF 2F (the byte after it,
// 00, is part of the song but never compared).
constexpr const char* song_signature = "HMIMIDIP";
constexpr const char* end_of_track = "\xFF\x2F";

// Handles the song whose signature `search` found at `position`: reads its track count, follows
// it to the end of its last track and, if every announced end-of-track marker was found and it
// is at least `settings.min_size` long, prints its report line and writes it to its numbered
// file. Every signature uses up a song number, written or not. Leaves the stream where the next
// signature search begins: the end of the written song, or where the end-of-track scan stopped.
// Ends the run with status 1 when an output cannot be written.
void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number);

// The output name for song `number`: the input argument's first characters before its first
// '.', at most five, then the number with at least three digits, then ".hmp".
std::string make_output_name(const std::string& input_argument, int64_t number);

// The name and place of song `number`'s file under `settings`: inside `output_dir`, named from
// the input's file name without its folders; without it, as `make_output_name` gives.
std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number);

// Finds every signature from the stream's position on and hands each to `extract_song`.
void scan_songs(input_stream& in, const std::string& input_argument, const scan_settings& settings);
