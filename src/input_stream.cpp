#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages.h"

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

input_error open_input(input_stream& in, const std::string& path, size_t block_size) {
    assert(block_size >= 8);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return input_error::cannot_open;
    struct stat st {};
    input_error result = input_error::none;
    int error_number = 0;
    uint64_t size = 0;
    if (::fstat(fd, &st) != 0) {
        error_number = errno;
        result = input_error::cannot_open;
    } else if (S_ISDIR(st.st_mode)) {
        result = input_error::is_directory;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        result = input_error::not_seekable;
    } else {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
            result = input_error::not_seekable;
        } else {
            size = static_cast<uint64_t>(end);
        }
    }
    if (result == input_error::none) {
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error_number = errno;
            result = input_error::cannot_open;
        }
    }
    if (result != input_error::none) {
        ::close(fd);
        errno = error_number;
        return result;
    }
    // The scan reads front to back: let the kernel read ahead further from a cold disk.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    in.fd = fd;
    in.path = path;
    in.identity = identity_of(st);
    in.size = size;
    const size_t allocated = (block_size + page_size - 1) / page_size * page_size;
    in.buffer = {static_cast<uint8_t*>(std::aligned_alloc(page_size, allocated)), std::free};
    if (!in.buffer) fail_about(path, "out of memory for the input buffer");
    in.block_size = block_size;
    in.alignment = alignment_for(block_size);
    in.buffer_offset = 0;
    in.buffer_end = 0;
    in.pos = 0;
    in.anchor = no_anchor;
    in.at_end = false;
    return input_error::none;
}

void fail_input(const input_stream& in, const std::string& reason) {
    if (in.failures_recoverable) throw input_failure{in.path, reason};
    fail_about(in.path, "%s", reason.c_str());
}

void close_input(input_stream& in) {
    if (in.fd >= 0) ::close(in.fd);
    in.fd = -1;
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

// Moves the bytes still wanted to the front of the buffer: the unread ones, and the anchored
// song while it takes at most half the buffer, so that every refill has room for a full read.
// The buffer's file offset stays aligned, so that every read lands aligned too.
static void compact(input_stream& in) {
    size_t keep_from = in.pos < in.buffer_end ? in.pos : in.buffer_end;
    if (in.anchor != no_anchor) {
        if (in.anchor >= in.buffer_offset && in.anchor <= in.buffer_offset + in.pos &&
            in.buffer_offset + in.buffer_end - in.anchor <= in.block_size / 2) {
            keep_from = static_cast<size_t>(in.anchor - in.buffer_offset);
        } else {
            in.anchor = no_anchor;
        }
    }
    keep_from = static_cast<size_t>(align_down(keep_from, in.alignment));
    if (keep_from == 0) return;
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
        size_t room = in.block_size - in.buffer_end;
        if (room > max_read_size) room = max_read_size;
        ssize_t got = ::pread(in.fd, in.buffer.get() + in.buffer_end, room,
                              static_cast<off_t>(in.buffer_offset + in.buffer_end));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_input(in, std::string("read error: ") + std::strerror(errno));
        }
        if (got == 0) {
            in.at_end = true;
            return false;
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
