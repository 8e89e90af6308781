#include "inputs/input_stream.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "console/messages.h"

namespace {

// Reads whose destination lies at the same offset modulo 64 as their file offset are copied by
// the kernel at full speed; on some processors (AMD EPYC among them) a small positive
// difference makes the copy up to six times slower. Worth keeping for buffers of 64 KiB and
// more; the tests' tiny buffers keep every offset so that boundaries fall everywhere.
constexpr size_t copy_alignment = 64;
constexpr size_t page_size = 4096;

size_t alignment_for(size_t block_size) {
    return block_size >= (size_t{64} << 10) ? copy_alignment : 1;
}

uint64_t align_down(uint64_t offset, size_t alignment) {
    return offset - offset % alignment;
}

}  // namespace

namespace {

// Sets up the buffer and the fields of an opened input.
void start_input(input_stream& in, const input_file& file, const std::string& path,
                 size_t block_size, size_t lookback) {
    const bool seekable = file.kind == input_kind::file;
    in.fd = file.handle;
    in.path = path;
    in.identity = file.identity;
    in.size = file.size;
    in.seekable = seekable;
    in.block_size = block_size;
    in.lookback = seekable ? 0 : lookback;
    in.capacity = block_size + in.lookback;
    const size_t allocated = (in.capacity + page_size - 1) / page_size * page_size;
    // A stream that scans input after input keeps its buffer: a new one costs page faults.
    if (!in.buffer || in.allocated < allocated) {
        in.buffer.reset();
        in.buffer = {static_cast<uint8_t*>(allocate_aligned(page_size, allocated)), free_aligned};
        in.allocated = in.buffer ? allocated : 0;
    }
    if (!in.buffer && in.memory_failure_throws) throw std::bad_alloc();
    if (!in.buffer) fail_about(path, "not enough memory for the input buffer");
    // A whole disk on Windows is read in whole sectors.
    in.alignment = std::max(alignment_for(block_size), file.read_alignment);
    in.buffer_offset = 0;
    in.buffer_end = 0;
    in.pos = 0;
    in.anchor = no_anchor;
    in.keep_from = no_anchor;
    in.at_end = false;
    in.tap = nullptr;
    in.tap_next = 0;
    in.on_read = nullptr;
}

// What an opened input is, as open_input and open_standard_input tell it.
input_error started(input_stream& in, const input_file& file, const std::string& path,
                    size_t block_size, size_t lookback) {
    switch (file.kind) {
        case input_kind::directory:
            return input_error::is_directory;
        case input_kind::terminal:
            return input_error::is_terminal;
        case input_kind::file:
        case input_kind::stream:
            break;
    }
    start_input(in, file, path, block_size, lookback);
    return input_error::none;
}

}  // namespace

input_error open_input(input_stream& in, const std::string& path, size_t block_size,
                       size_t lookback) {
    assert(block_size >= 8);
    input_file file;
    if (!open_input_file(path, file)) return input_error::cannot_open;
    return started(in, file, path, block_size, lookback);
}

input_error open_standard_input(input_stream& in, const std::string& name, size_t block_size,
                                size_t lookback) {
    assert(block_size >= 8);
    input_file file;
    if (!open_standard_input_file(file)) return input_error::cannot_open;
    return started(in, file, name, block_size, lookback);
}

void fail_input(const input_stream& in, const std::string& reason) {
    if (in.failures_recoverable) throw input_failure{in.path, reason};
    fail_about(in.path, "%s", reason.c_str());
}

void close_input(input_stream& in) {
    in.on_read = nullptr;
    close_file(in.fd);
    in.fd = no_file;
    in.buffer_end = 0;
    in.pos = 0;
}

void stream_on_refill(input_stream& in, void (*hook)(uint64_t read_up_to)) {
    in.on_refill = hook;
}

void stream_skip(input_stream& in, size_t n) {
    assert(n <= stream_buffered(in));
    in.pos += n;
}

void stream_seek(input_stream& in, uint64_t offset) {
    if (!in.seekable) {
        if (offset < in.buffer_offset) {
            // Every caller keeps what it comes back to; reaching this would be a fault here.
            fail_about(in.path, "cannot go back to byte %llu of a stream",
                       static_cast<unsigned long long>(offset));
        }
        if (offset - in.buffer_offset <= in.buffer_end) {
            in.pos = static_cast<size_t>(offset - in.buffer_offset);
            return;
        }
        // Ahead: read on and drop what lies between, stopping at the end of the input.
        in.pos = in.buffer_end;
        while (stream_tell(in) < offset && stream_fill(in, 1)) {
            const uint64_t left = offset - stream_tell(in);
            const size_t buffered = stream_buffered(in);
            stream_skip(in, left < buffered ? static_cast<size_t>(left) : buffered);
        }
        return;
    }
    in.at_end = false;
    if (offset >= in.buffer_offset && offset - in.buffer_offset <= in.buffer_end) {
        in.pos = static_cast<size_t>(offset - in.buffer_offset);
        return;
    }
    // Outside the buffer: start it at an aligned offset; the few bytes before `offset` are read
    // with the rest.
    in.buffer_offset = align_down(offset, in.alignment);
    in.buffer_end = 0;
    in.pos = static_cast<size_t>(offset - in.buffer_offset);
}

void stream_anchor(input_stream& in, uint64_t offset) {
    in.anchor = offset;
}

void stream_keep(input_stream& in, uint64_t offset) {
    if (!in.seekable) in.keep_from = offset;
}

void stream_tap(input_stream& in, uint64_t offset,
                std::function<void(const uint8_t*, size_t)> tap) {
    assert(offset >= in.buffer_offset);
    in.tap = std::move(tap);
    in.tap_next = offset;
}

// Hands the tap the bytes it is owed below `up_to`, which are buffered.
static void feed_tap(input_stream& in, uint64_t up_to) {
    if (!in.tap || up_to <= in.tap_next) return;
    assert(in.tap_next >= in.buffer_offset && up_to <= in.buffer_offset + in.buffer_end);
    in.tap(in.buffer.get() + (in.tap_next - in.buffer_offset),
           static_cast<size_t>(up_to - in.tap_next));
    in.tap_next = up_to;
}

void stream_tap_end(input_stream& in, uint64_t up_to) {
    feed_tap(in, up_to);
    in.tap = nullptr;
}

// Moves the bytes still wanted to the front of the buffer: the unread ones, and the anchored
// song while it takes at most half the buffer, so that every refill has room for a full read.
// On a stream, the bytes kept with stream_keep too; the tap is handed what is dropped.
// The buffer's file offset stays aligned, so that every read lands aligned too.
static void compact(input_stream& in) {
    size_t keep_from = in.pos < in.buffer_end ? in.pos : in.buffer_end;
    if (in.anchor != no_anchor) {
        if (in.seekable && in.anchor >= in.buffer_offset &&
            in.anchor <= in.buffer_offset + in.pos &&
            in.buffer_offset + in.buffer_end - in.anchor <= in.block_size / 2) {
            keep_from = static_cast<size_t>(in.anchor - in.buffer_offset);
        } else {
            in.anchor = no_anchor;
        }
    }
    if (in.keep_from != no_anchor && in.keep_from >= in.buffer_offset &&
        in.keep_from - in.buffer_offset < keep_from) {
        keep_from = static_cast<size_t>(in.keep_from - in.buffer_offset);
    }
    keep_from = static_cast<size_t>(align_down(keep_from, in.alignment));
    if (keep_from == 0) return;
    feed_tap(in, in.buffer_offset + keep_from);
    std::memmove(in.buffer.get(), in.buffer.get() + keep_from, in.buffer_end - keep_from);
    in.buffer_offset += keep_from;
    in.buffer_end -= keep_from;
    in.pos -= keep_from;
}

bool stream_fill(input_stream& in, size_t need) {
    assert(need <= in.block_size);
    while (stream_buffered(in) < need) {
        if (in.at_end) return false;
        compact(in);
        size_t room = in.capacity - in.buffer_end;
        if (room > max_read_size) room = max_read_size;
        if (room == 0) fail_about(in.path, "more bytes kept than the stream's look-back holds");
        const int64_t got = in.seekable ? read_at(in.fd, in.buffer.get() + in.buffer_end, room,
                                                  in.buffer_offset + in.buffer_end)
                                        : read_next(in.fd, in.buffer.get() + in.buffer_end, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_input(in, std::string("read error: ") + std::strerror(errno));
        }
        if (got == 0) {
            in.at_end = true;
            return false;
        }
        if (in.on_read) {
            in.on_read(in.buffer.get() + in.buffer_end, static_cast<size_t>(got),
                       in.buffer_offset + in.buffer_end);
        }
        in.buffer_end += static_cast<size_t>(got);
        if (in.on_refill != nullptr) in.on_refill(in.buffer_offset + in.buffer_end);
    }
    return true;
}

bool stream_read(input_stream& in, uint8_t* destination, size_t n) {
    while (n > 0) {
        if (!stream_fill(in, 1)) return false;
        size_t chunk = stream_buffered(in);
        if (chunk > n) chunk = n;
        std::memcpy(destination, stream_data(in), chunk);
        in.pos += chunk;
        destination += chunk;
        n -= chunk;
    }
    return true;
}

uint64_t stream_find_end(input_stream& in) {
    while (stream_fill(in, 1)) in.pos = in.buffer_end;
    return in.buffer_offset + (in.pos < in.buffer_end ? in.pos : in.buffer_end);
}
