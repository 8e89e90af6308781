// libFuzzer target: the header, chunk and branch-data readers behind --whole, on arbitrary bytes.
// Every length they give lies inside the input, or they give a reason: through a reader over
// memory (src/hmp_header.*) and through the input stream that --whole reads with.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/hmp/hmp_header.h"
#include "inputs/input_stream.h"
#include "scan/stream_whole_song.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const byte_reader read = memory_reader(data, size);
    hmp_header header;
    std::string why;
    if (!read_hmp_header(read, header, why)) {
        check(!why.empty());
        return 0;
    }
    check(header.track_count >= 1 && header.track_count <= hmp_max_tracks);
    std::vector<hmp_chunk> chunks;
    if (!walk_hmp_chunks(read, header, chunks, why)) {
        check(!why.empty());
        return 0;
    }
    check(chunks.size() == header.track_count);
    uint64_t end = header.first_chunk_offset;
    for (const hmp_chunk& chunk : chunks) {
        check(chunk.offset == end && chunk.length >= hmp_chunk_header_size);
        end += chunk.length;
        check(end <= size);
    }
    // The branch data after the last track, for the header's count and for the 16-bit count
    // the scan reads at 48.
    const uint16_t scan_count = static_cast<uint16_t>(data[48] | data[49] << 8);
    for (uint32_t tracks : {header.track_count, uint32_t(scan_count)}) {
        uint64_t length = 0;
        why.clear();
        if (measure_branch_data(read, end, tracks, length, why)) {
            check(length >= tracks && end + length <= size);
        } else {
            check(!why.empty());
        }
    }

    // The same through the input stream, in small blocks, as --whole measures a song.
    const int fd = ::memfd_create("input", 0);
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    input_stream in;
    check(open_input(in, "/proc/self/fd/" + std::to_string(fd), 16 + size % 48) ==
          input_error::none);
    uint64_t whole = 0;
    why.clear();
    song_head head;
    read_song_head(in, 0, head);
    if (measure_whole_song(in, 0, end, scan_count, head, whole, why)) {
        check(whole >= end && whole <= size);
    } else {
        check(!why.empty());
    }
    close_input(in);
    ::close(fd);
    return 0;
}
