/*
 * Checks the header against the scanned tracks, then measures the branch data and adds its length
 * to theirs. Reads go through a wrapper that refuses bytes beyond the entry and remembers doing
 * so, which lets a later failure name the entry's end instead of the input's.
 */
#include "formats/hmp/whole_song.h"

#include <cstring>

#include "formats/hmp/hmp_header.h"

bool measure_whole_song(const byte_reader& read, uint64_t tracks_length, uint16_t track_count,
                        uint64_t& whole_length, std::string& why, uint64_t most_length) {
    bool beyond_entry = false;
    const byte_reader inside = [&](uint64_t offset, uint8_t* destination, size_t n) {
        // Subtracting avoids the overflow of offset + n, and the first test keeps the subtraction
        // from wrapping. With most_length 100 and offset 90, n = 10 passes and 11 is refused.
        if (offset > most_length || n > most_length - offset) {
            beyond_entry = true;
            return false;
        }
        return read(offset, destination, n);
    };
    hmp_branch_fields fields;
    if (!read_branch_fields(inside, fields)) {
        why = "the header is cut off";
        return false;
    }
    if (fields.branch_offset != tracks_length) {
        why = "the header puts the branch data at " + std::to_string(fields.branch_offset) +
              " but the tracks end at " + std::to_string(tracks_length);
        return false;
    }
    if (!track_count_agrees(fields.tracks) || fields.tracks.field != track_count) {
        why = track_count_disagreement(fields.tracks);
        return false;
    }
    uint64_t branch_length = 0;
    if (!measure_branch_data(inside, tracks_length, fields.tracks.field, branch_length, why)) {
        // "branch data runs past the end of the input (part)": the part is kept.
        const size_t part = why.find(" (");
        // Without a " (" in the reason, it stays as measure_branch_data gave it.
        if (beyond_entry && part != std::string::npos) {
            why = "branch data runs past the end of the song's entry in the archive" +
                  why.substr(part);
        }
        return false;
    }
    // Set only on success: a refusal leaves the caller's value untouched.
    whole_length = tracks_length + branch_length;
    return true;
}
