#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A buffered, seekable byte stream over the input file: one reused buffer, filled with large
// reads, so the search and the copy work on blocks instead of single bytes. Memory stays at one
// buffer whatever the input's size.
struct input_stream {
    int fd = -1;
    std::string path;  // as typed, for messages
    dev_t device = 0;  // identity of the input, to refuse an output that is the input itself
    ino_t inode = 0;
    dev_t special_device = 0;      // st_rdev when the input is a block device, else 0
    uint64_t size = 0;             // length when opened (a block device's too); for progress only
    std::vector<uint8_t> buffer;   // its size is the block size
    uint64_t buffer_offset = 0;    // file offset of buffer[0]
    size_t length = 0;             // valid bytes in buffer
    size_t pos = 0;                // index of the next byte to read
    uint64_t anchor = UINT64_MAX;  // refills keep the bytes from this offset on, while they fit
    bool at_end = false;           // a read found no byte left at buffer_offset + length
};

constexpr uint64_t no_anchor = UINT64_MAX;

// The buffer holds 1 MiB, so that a typical song (2 KiB to 200 KiB) stays buffered from its
// signature to its end and is copied without being read twice.
constexpr size_t default_block_size = size_t{1} << 20;

// Each read asks for at most 128 KiB, into the front of the buffer unless a song is kept: the
// bytes land in a region still in the processor's L2 cache from the last pass, where the search
// finds them. Measured on a 1 GiB image from the page cache: 1.27x the time of `cat` with
// 128 KiB reads, 1.52x with 1 MiB reads.
constexpr size_t max_read_size = size_t{128} << 10;

enum class input_error { none, cannot_open, is_directory, not_seekable };

// Opens `path` for reading without ever blocking (a FIFO is refused, not waited on). On failure,
// `error_number` holds the system's reason where there is one.
input_error open_input(input_stream& in, const std::string& path, int& error_number,
                       size_t block_size = default_block_size);

// Closes the input.
void close_input(input_stream& in);

inline uint64_t stream_tell(const input_stream& in) {
    return in.buffer_offset + in.pos;
}

// Moves to an absolute offset. Offsets inside the buffered bytes cost nothing.
void stream_seek(input_stream& in, uint64_t offset);

// Makes at least `need` (at most the block size) bytes available from the current position,
// reading as needed. False when the input ends first; what there was stays available.
// A read error ends the run with a message naming the input.
bool stream_fill(input_stream& in, size_t need);

// Reads `n` bytes from the current position. False when the input ends first; the stream then
// stands at the end of the input.
bool stream_read(input_stream& in, uint8_t* destination, size_t n);
