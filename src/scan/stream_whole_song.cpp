/*
 * Measures a song together with its branch data on an input that may be unable to go back to the
 * song's header. The first bytes are copied while the stream is still at the song, so
 * read_song_head comes before the tracks are read. Measuring then takes offsets inside that copy
 * from memory and the rest from the stream.
 */
#include "scan/stream_whole_song.h"

#include <cstring>

void read_song_head(input_stream& in, uint64_t start, song_head& head) {
    stream_seek(in, start);
    head.size = 0;
    // Asking for one byte at a time lets a short input end the loop with a smaller size.
    while (head.size < sizeof head.bytes && stream_fill(in, 1)) {
        size_t chunk = stream_buffered(in);
        if (chunk > sizeof head.bytes - head.size) chunk = sizeof head.bytes - head.size;
        std::memcpy(head.bytes + head.size, stream_data(in), chunk);
        stream_skip(in, chunk);
        head.size += chunk;
    }
}

bool measure_whole_song(input_stream& in, uint64_t start, uint64_t tracks_end, uint16_t track_count,
                        const song_head& head, uint64_t& whole_length, std::string& why,
                        uint64_t most_length) {
    // A stream holds what lies past the tracks only as far as its look-back reaches.
    const uint64_t reach = in.seekable ? UINT64_MAX : tracks_end - 1 + in.lookback;
    bool beyond_reach = false;
    // Offsets count from the song's start. With 64 bytes held, 10 bytes at offset 60 take 4 from
    // the head and 6 from the stream.
    const byte_reader read = [&](uint64_t offset, uint8_t* destination, size_t n) {
        if (offset < head.size) {
            const size_t from_head = n < head.size - offset ? n : head.size - offset;
            std::memcpy(destination, head.bytes + offset, from_head);
            offset += from_head;
            destination += from_head;
            n -= from_head;
        }
        if (n == 0) return true;
        if (head.size < sizeof head.bytes) return false;  // the input ends inside the head
        if (start + offset + n > reach) {
            beyond_reach = true;
            return false;
        }
        stream_seek(in, start + offset);
        return stream_read(in, destination, n);
    };
    if (measure_whole_song(read, tracks_end - start, track_count, whole_length, why, most_length)) {
        return true;
    }
    if (beyond_reach) {
        // "branch data runs past the end of the input (part)": the part is kept.
        const std::string part = why.substr(why.find(" ("));
        // A look-back of 4194304 reads "4 MiB", one of 1000 "1000 bytes".
        const bool mib = in.lookback % (size_t{1} << 20) == 0;
        why = "branch data runs past the " + std::to_string(mib ? in.lookback >> 20 : in.lookback) +
              (mib ? " MiB" : " bytes") + " a stream keeps within reach" + part;
    }
    return false;
}
