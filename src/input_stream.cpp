#include "input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "messages.h"
#include "progress.h"

input_error open_input(input_stream& in, const std::string& path, int& error_number,
                       size_t block_size) {
    assert(block_size >= 8);
    error_number = 0;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_number = errno;
        return input_error::cannot_open;
    }
    struct stat st {};
    input_error result = input_error::none;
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
            error_number = errno;
            result = input_error::not_seekable;
        } else {
            in.size = static_cast<uint64_t>(end);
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
        return result;
    }
    // The scan reads front to back: let the kernel read ahead further from a cold disk.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    in.fd = fd;
    in.path = path;
    in.device = st.st_dev;
    in.inode = st.st_ino;
    in.special_device = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    in.buffer.assign(block_size, 0);
    in.buffer_offset = 0;
    in.length = 0;
    in.pos = 0;
    in.anchor = no_anchor;
    in.at_end = false;
    return input_error::none;
}

void close_input(input_stream& in) {
    if (in.fd >= 0) ::close(in.fd);
    in.fd = -1;
    in.length = 0;
    in.pos = 0;
}

void stream_seek(input_stream& in, uint64_t offset) {
    in.at_end = false;
    if (offset >= in.buffer_offset && offset - in.buffer_offset <= in.length) {
        in.pos = static_cast<size_t>(offset - in.buffer_offset);
        return;
    }
    in.buffer_offset = offset;
    in.length = 0;
    in.pos = 0;
}

// Moves the bytes still wanted to the front of the buffer: the unread ones, and the anchored
// song while it takes at most half the buffer, so that every refill has room for a full read.
static void compact(input_stream& in) {
    size_t keep_from = in.pos;
    if (in.anchor != no_anchor) {
        if (in.anchor >= in.buffer_offset && in.anchor <= in.buffer_offset + in.pos &&
            in.buffer_offset + in.length - in.anchor <= in.buffer.size() / 2) {
            keep_from = static_cast<size_t>(in.anchor - in.buffer_offset);
        } else {
            in.anchor = no_anchor;
        }
    }
    if (keep_from == 0) return;
    std::memmove(in.buffer.data(), in.buffer.data() + keep_from, in.length - keep_from);
    in.buffer_offset += keep_from;
    in.length -= keep_from;
    in.pos -= keep_from;
}

bool stream_fill(input_stream& in, size_t need) {
    assert(need <= in.buffer.size());
    while (in.length - in.pos < need) {
        if (in.at_end) return false;
        compact(in);
        size_t room = in.buffer.size() - in.length;
        if (room > max_read_size) room = max_read_size;
        ssize_t got = ::pread(in.fd, in.buffer.data() + in.length, room,
                              static_cast<off_t>(in.buffer_offset + in.length));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_about(in.path, "read error: %s", std::strerror(errno));
        }
        if (got == 0) {
            in.at_end = true;
            return false;
        }
        in.length += static_cast<size_t>(got);
        progress_update(in.buffer_offset + in.length);
    }
    return true;
}

bool stream_read(input_stream& in, uint8_t* destination, size_t n) {
    while (n > 0) {
        if (!stream_fill(in, 1)) return false;
        size_t chunk = in.length - in.pos;
        if (chunk > n) chunk = n;
        std::memcpy(destination, in.buffer.data() + in.pos, chunk);
        in.pos += chunk;
        destination += chunk;
        n -= chunk;
    }
    return true;
}
