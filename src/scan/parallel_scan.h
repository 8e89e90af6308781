#pragma once

// The scan on many threads, for large files and block devices: the same songs, events and
// files as `scan_songs`, in the same order, at a fraction of the time on many cores.
//
// It reads the input in windows. Threads first count, per block, the end-of-track pairs and the
// signatures that begin there (phase one); one thread then follows the scan's decisions through
// the counts, forward only, re-reading only the blocks that hold an answer (phase two): the next
// signature from where the search stands, then the k-th FF 2F from its track data on. Neither
// pattern can overlap itself, so the k-th occurrence is the one the left-to-right search finds.
// The resolver's state carries over from one window to the next, and a window's counts are
// dropped once it is passed, so memory stays bounded at any size. Accepted songs go to writer
// threads (phase three), and the events come out in song order.

#include <string>

#include "actions/song_actions.h"
#include "core/scan_events.h"
#include "inputs/input_stream.h"
#include "scan/parallel_geometry.h"
#include "settings/run_settings.h"

// Scans the whole input `in` (a file or block device, read with pread up to the size it had
// when opened) with `jobs` threads counting and `jobs` writer threads preparing the songs
// (none when only listing without --json). Tells `songs` exactly the events `scan_songs` would,
// in the same order, and leaves the same files. Ends the run with the streaming scan's message
// on a failure, after stopping every thread; the input ending early gives "the input ended
// inside a song found before (was it changed?)".
void scan_parallel(input_stream& in, const input_songs& songs, unsigned jobs,
                   const parallel_geometry& geometry = {});

// The same for one input named `input_argument`, its songs named and acted on under `settings`
// and told to `observe`.
void scan_parallel(input_stream& in, const std::string& input_argument,
                   const scan_settings& settings, unsigned jobs, const scan_observer& observe,
                   const parallel_geometry& geometry = {});
