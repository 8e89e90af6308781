#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/platform.h"

// A buffered byte stream over the input: one reused buffer, filled with large reads, so the
// search and the copy work on blocks instead of single bytes. Memory stays at one buffer whatever
// the input's size. Its fields are read by anyone but written only by the functions below.
//
// A file or block device is read at offsets and can be sought anywhere. A pipe, FIFO, socket or
// character device is a forward-only stream: bytes are read once, and a seek backwards reaches
// only bytes still buffered. What must stay reachable is said with `stream_keep` (bounded by the
// look-back the buffer has room for), and a song's bytes can be handed on as they leave the
// buffer with `stream_tap`.
struct input_stream {
    os_file fd = no_file;
    std::string path;        // as typed, for messages
    file_identity identity;  // to refuse an output that is the input itself
    uint64_t size = 0;       // length when opened (a block device's too); for progress only
    bool seekable = true;    // false for a stream: reads go forward only
    // Page-aligned; kept by close_input, so that the next input opened into the same stream
    // reuses it.
    std::unique_ptr<uint8_t, void (*)(void*)> buffer{nullptr, nullptr};
    size_t allocated = 0;          // the buffer's size as allocated
    size_t block_size = 0;         // the most a fill may ask for, and a file's whole buffer
    size_t capacity = 0;           // the buffer's size: block_size, plus the look-back on a stream
    size_t lookback = 0;           // on a stream: how many kept bytes the buffer has room for
    size_t alignment = 1;          // buffer_offset stays a multiple of this
    uint64_t buffer_offset = 0;    // file offset of buffer[0]
    size_t buffer_end = 0;         // buffer[0, buffer_end) holds input bytes
    size_t pos = 0;                // index of the next byte to read; may lie past buffer_end
    uint64_t anchor = UINT64_MAX;  // refills keep the bytes from this offset on, while they fit
    uint64_t keep_from = UINT64_MAX;  // a stream never drops bytes from this offset on
    bool at_end = false;              // a read found no byte left at buffer_offset + buffer_end
    std::function<void(const uint8_t*, size_t)> tap;   // told every byte from tap_next on
    uint64_t tap_next = 0;                             // the next byte the tap is owed
    void (*on_refill)(uint64_t read_up_to) = nullptr;  // told after every read, for progress
    // Told the bytes of every read from the input and their offset (a stream's directory is
    // followed through it as the scan reads).
    std::function<void(const uint8_t*, size_t, uint64_t)> on_read;
    bool failures_recoverable = false;  // see `fail_input`
    // A buffer that cannot be allocated throws std::bad_alloc rather than ending the run: a
    // worker's stream, whose input the run's thread then scans itself.
    bool memory_failure_throws = false;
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

// How many bytes behind the furthest byte read a stream keeps within reach when asked to
// (`stream_keep`): room for the branch data `--whole` reads ahead (real songs have 11 to 523
// bytes of it), while memory stays a few MiB.
constexpr size_t default_stream_lookback = size_t{4} << 20;

enum class input_error { none, cannot_open, is_directory, is_terminal };

// Opens `path` for reading. A FIFO is read as a stream once a writer has opened it, as `cat`
// does; a character device is read as a stream. On `cannot_open`, errno holds the system's
// reason.
input_error open_input(input_stream& in, const std::string& path,
                       size_t block_size = default_block_size,
                       size_t lookback = default_stream_lookback);

// Opens standard input, named `name` in messages. A regular file standing at its start is read
// as a file; anything else (a pipe, a socket, a file read part way) as a stream. A terminal is
// refused: nobody types an archive.
input_error open_standard_input(input_stream& in, const std::string& name,
                                size_t block_size = default_block_size,
                                size_t lookback = default_stream_lookback);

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

// Moves to an absolute offset. Offsets inside the buffered bytes cost nothing. On a stream an
// offset ahead is reached by reading on (stopping at the end of the input), and one behind must
// still be buffered: kept with `stream_keep`, or not yet dropped.
void stream_seek(input_stream& in, uint64_t offset);

// On a stream: never drop the bytes from `offset` on, so that a seek back to them works; the
// caller reads at most `in.lookback` bytes past `offset` meanwhile. `no_anchor` lets go. On a
// file it does nothing, as any offset can be read again.
void stream_keep(input_stream& in, uint64_t offset);

// Hands every byte from `offset` on (at or after the oldest byte buffered) to `tap`, in order,
// as it is dropped from the buffer, until `stream_tap_end`.
void stream_tap(input_stream& in, uint64_t offset, std::function<void(const uint8_t*, size_t)> tap);

// Hands the bytes the tap is still owed up to `up_to` (all of them still buffered), then
// removes the tap.
void stream_tap_end(input_stream& in, uint64_t up_to);

// On a file: keeps the bytes from `offset` on buffered across refills while they take at most
// half the buffer (a song being scanned, so that its copy needs no second read); `no_anchor`
// lets go. A stream hands its songs on through `stream_tap` instead.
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
