#pragma once

#include <cstdint>
#include <string>

#include "actions/song_actions.h"
#include "core/scan_events.h"
#include "inputs/input_stream.h"
#include "settings/run_settings.h"

// Inputs up to this size are scanned on one thread; larger ones are split over the threads.
// Measured in list mode from the page cache with 8 threads: 1.4x the sequential scan's time at
// 16 MiB, the same at 64 MiB, 0.3x at 1 GiB. In a run over several inputs, those up to this
// size are scanned side by side, one a thread: on 16 files of exactly 64 MiB, listing took 45 ms
// so and 136 ms with each split over the threads (a threshold of 32 MiB); writing their 2,000
// songs 0.2 s either way.
constexpr uint64_t parallel_scan_threshold = uint64_t{64} << 20;

// Before the scan of `in`, whose songs are named after `input_argument`: reads its archive
// directory, when the settings ask for it, and has `songs.namer` name the songs from it. A file
// or block device is read at offsets. A stream cannot be read ahead: a HOG there is followed
// as the scan reads it (each entry's header passes before its data), and a song bank, whose
// table lies at the end, is not recognised. Returns why a directory whose container was
// recognised is not used (for -v), or "".
std::string read_song_names(input_songs& songs, input_stream& in,
                            const std::string& input_argument);

// After the scan of `in`: why the HOG followed through the stream does not hold (its walk does
// not end at the end of the input; the songs named from it keep their names), or "".
std::string end_song_names(input_songs& songs, input_stream& in);

// Scans `in` with `songs.settings->jobs` threads (0: `default_jobs()`, settings/run_jobs.h) when it
// is a regular file or a block device larger than `parallel_scan_threshold` and not standard input;
// with one thread, or any other input, it is the streaming scan, `scan_songs`. Either sends
// `observe` the same events and leaves the same files.
void scan_input(input_stream& in, const input_songs& songs);
