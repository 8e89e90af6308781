/*
 * Extends a song's length from the end of its tracks to the end of its branch data. The stream
 * overload only adapts the stream to a reader and passes it on; the reader overload does the
 * checks, cheapest first, and sets whole_length only when all of them pass.
 */
#include "whole_song.h"

#include "hmp_header.h"

bool measure_whole_song(input_stream& in, uint64_t start, uint64_t tracks_end, uint16_t track_count,
                        uint64_t& whole_length, std::string& why) {
    // Seeks before each read, so offsets may come in any order: with start 1000, offset 32 is read
    // at stream position 1032.
    const byte_reader read = [&in, start](uint64_t offset, uint8_t* destination, size_t n) {
        stream_seek(in, start + offset);
        return stream_read(in, destination, n);
    };
    return measure_whole_song(read, tracks_end - start, track_count, whole_length, why);
}

bool measure_whole_song(const byte_reader& read, uint64_t tracks_length, uint16_t track_count,
                        uint64_t& whole_length, std::string& why) {
    hmp_branch_fields fields;
    if (!read_branch_fields(read, fields)) {
        why = "the header is cut off";
        return false;
    }
    if (fields.branch_offset != tracks_length) {
        why = "the header puts the branch data at " + std::to_string(fields.branch_offset) +
              " but the tracks end at " + std::to_string(tracks_length);
        return false;
    }
    // Checked before the count is used below, so the branch data is measured with a value that
    // fits 16 bits.
    if (fields.track_count != track_count) {
        why = "the header's track count reads " + std::to_string(fields.track_count) +
              " as 32 bits but " + std::to_string(track_count) + " as 16 bits";
        return false;
    }
    uint64_t branch_length = 0;
    if (!measure_branch_data(read, tracks_length, fields.track_count, branch_length, why)) {
        return false;
    }
    whole_length = tracks_length + branch_length;
    return true;
}
