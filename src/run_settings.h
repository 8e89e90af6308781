#pragma once

#include <cstdint>
#include <string>

// What the command line decides for the whole run, read by the scan and the song actions.
struct scan_settings {
    uint32_t min_size = 0;   // songs shorter than this are skipped
    bool list_only = false;  // report songs, write nothing
    bool whole = false;      // also take the branch data after the last track
    bool midi = false;       // also write a Standard MIDI File beside each song
    std::string output_dir;  // empty: names are built from the input argument as typed
    unsigned jobs = 0;       // threads for a large input; 0: one per processor, at most 8
};
