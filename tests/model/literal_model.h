#pragma once

// A literal, byte-at-a-time model of the scan: one stdio read per byte, a seek back after every
// failed candidate, each step of the search and the extraction done the plain way. Too simple to be
// wrong and far too slow for real images: the reference the fast code is held against.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

int64_t model_search(std::FILE* in, const char* pattern);

// Extracts the song at `position` like `extract_song`, writing into `output_dir` (or the names
// as typed when empty) unless `list_only`. Report lines go to standard output.
void model_extract_song(std::FILE* in, int64_t position, const std::string& input_argument,
                        uint32_t min_size, const std::string& output_dir, bool list_only,
                        int64_t& song_number);

std::string model_output_name(const std::string& input_argument, int64_t number);

// Finds every signature from the stream's position on and extracts each. `step`, when given, is
// told each signature's offset, the position just past it, and the position the extraction left.
using model_step =
    std::function<void(uint64_t position, uint64_t after_search, uint64_t after_extract)>;
void model_scan_songs(std::FILE* in, const std::string& input_argument, uint32_t min_size,
                      const std::string& output_dir, bool list_only, const model_step& step = {});
