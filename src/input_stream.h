#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file_identity.h"

// A buffered, seekable byte stream over the input file: one reused buffer, filled with large
// reads, so the search and the copy work on blocks instead of single bytes. Memory stays at one
// buffer whatever the input's size. Its fields are read by anyone but written only by the
// functions below.
struct input_stream {
    int fd = -1;
    std::string path;        // as typed, for messages
    file_identity identity;  // to refuse an output that is the input itself
    uint64_t size = 0;       // length when opened (a block device's too); for progress only
    std::unique_ptr<uint8_t, void (*)(void*)> buffer{nullptr, nullptr};  // page-aligned
    size_t block_size = 0;                                               // the buffer's size
    size_t alignment = 1;          // buffer_offset stays a multiple of this
    uint64_t buffer_offset = 0;    // file offset of buffer[0]
    size_t buffer_end = 0;         // buffer[0, buffer_end) holds input bytes
    size_t pos = 0;                // index of the next byte to read; may lie past buffer_end
    uint64_t anchor = UINT64_MAX;  // refills keep the bytes from this offset on, while they fit
    bool at_end = false;           // a read found no byte left at buffer_offset + buffer_end
    void (*on_refill)(uint64_t read_up_to) = nullptr;  // told after every read, for progress
    bool failures_recoverable = false;                 // see `fail_input`
};

// A failure of one input (a read error, a file that shrank), thrown by `fail_input` when the
// stream's failures are recoverable: the run then reports it and goes on with its next input.
struct input_failure {
    std::string path;
    std::string reason;
};

// Ends the scan of `in` for `reason`: throws input_failure when `in.failures_recoverable`,
// otherwise ends the run with "quorvel: PATH: REASON" and status 1.
[[noreturn]] void fail_input(const input_stream& in, const std::string& reason);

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

// Opens `path` for reading without ever blocking (a FIFO is refused, not waited on). On
// `cannot_open`, errno holds the system's reason.
input_error open_input(input_stream& in, const std::string& path,
                       size_t block_size = default_block_size);

// Closes the input.
void close_input(input_stream& in);

// Calls `hook` with the offset read up to after every read from the input.
void stream_on_refill(input_stream& in, void (*hook)(uint64_t read_up_to));

inline uint64_t stream_tell(const input_stream& in) {
    return in.buffer_offset + in.pos;
}

// The bytes buffered from the current position on, and how many there are.
inline const uint8_t* stream_data(const input_stream& in) {
    return in.buffer.get() + in.pos;
}
inline size_t stream_buffered(const input_stream& in) {
    return in.buffer_end > in.pos ? in.buffer_end - in.pos : 0;
}

// Moves past `n` of the buffered bytes (at most stream_buffered).
void stream_skip(input_stream& in, size_t n);

// Moves to an absolute offset. Offsets inside the buffered bytes cost nothing.
void stream_seek(input_stream& in, uint64_t offset);

// Keeps the bytes from `offset` on buffered across refills while they take at most half the
// buffer (a song being scanned, so that its copy needs no second read); `no_anchor` lets go.
void stream_anchor(input_stream& in, uint64_t offset);

// Makes at least `need` (at most the block size) bytes available from the current position,
// reading as needed. False when the input ends first; what there was stays available.
// A read error goes to `fail_input`.
bool stream_fill(input_stream& in, size_t need);

// Reads `n` bytes from the current position. False when the input ends first; the stream then
// stands at the end of the input.
bool stream_read(input_stream& in, uint8_t* destination, size_t n);

// Reads on from the current position to the end of the input and returns the input's length.
uint64_t stream_find_end(input_stream& in);
