#pragma once

// What became of a song whose files were written or kept: the one reading of a song_written
// event that the text summary and the JSON records both count by.

#include <algorithm>

#include "core/scan_events.h"

enum class song_outcome {
    written,    // its own file (the .hmp or .hmi) was written
    kept,       // an existing file at its name stays: -n kept it, or it is an input of the run
    duplicate,  // --dedupe: the same bytes were written before under another name
};

// The outcome of a song_written `event`. Its own file is written only when `files` holds it:
// a song whose name is held by an input of the run is not written, whatever else is.
inline song_outcome outcome_of(const scan_event& event) {
    if (!event.duplicate_of.empty()) return song_outcome::duplicate;
    const bool written =
        std::find(event.files.begin(), event.files.end(), event.name) != event.files.end();
    return written ? song_outcome::written : song_outcome::kept;
}
