#include "actions/song_source.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "inputs/input_reads.h"

namespace {

enum { copy_mode_unknown, copy_mode_kernel, copy_mode_buffer };

// Whether songs are copied in the kernel: decided on the first song, for the run. Measured on
// 2,000 songs of a 1 GiB image with 8 writers: on ext4 the kernel's copy took 0.85 of the time
// of the copy through a buffer; on tmpfs 1.09, so there the buffer is kept. Between two file
// systems the kernel refuses, and the first refusal decides.
std::atomic<int> copy_mode{copy_mode_unknown};

bool copies_in_kernel(const output_file& out) {
    int mode = copy_mode.load();
    if (mode == copy_mode_unknown) {
        mode = kernel_copy_pays(out.fd) ? copy_mode_kernel : copy_mode_buffer;
        copy_mode = mode;
    }
    return mode == copy_mode_kernel;
}

bool failed(scan_failure& failure, scan_failure_kind kind, const std::string& name,
            int error_number) {
    failure = {kind, name, error_number};
    return false;
}

// Copies in the kernel, from the input's page cache to the song's file, without passing through
// a buffer here. False with nothing copied when this pair of files does not allow it (another
// file system, a device): the copy then goes through the buffer. `done` tells success.
bool copy_in_kernel(const song_source& source, output_file& out, uint64_t& from, uint64_t& length,
                    bool& done, scan_failure& failure) {
    done = false;
    while (length > 0) {
        const size_t want =
            length < copy_buffer_size ? static_cast<size_t>(length) : copy_buffer_size;
        uint64_t offset = from;
        const int64_t copied = copy_file_part(source.fd, offset, out.fd, want);
        if (copied < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return false;
            }
            failed(failure, scan_failure_kind::write_error, out.name, errno);
            return true;
        }
        if (copied == 0) {
            failed(failure, scan_failure_kind::input_shrank, source.path, 0);
            return true;
        }
        from += static_cast<uint64_t>(copied);
        length -= static_cast<uint64_t>(copied);
    }
    done = true;
    return true;
}

// Whether a song held in memory holds [from, from + n) of the input.
bool holds(const song_source& source, uint64_t from, uint64_t n) {
    return from >= source.bytes_from && n <= source.bytes_size &&
           from - source.bytes_from <= source.bytes_size - n;
}

}  // namespace

namespace {

// A plain pointer, freed by `release_copy_buffer_of_thread`: thread_local objects with
// destructors are unsafe at thread exit on MinGW.
thread_local uint8_t* thread_buffer = nullptr;

}  // namespace

uint8_t* copy_buffer_of_thread() {
    if (thread_buffer == nullptr) thread_buffer = new (std::nothrow) uint8_t[copy_buffer_size];
    return thread_buffer;
}

void release_copy_buffer_of_thread() {
    delete[] thread_buffer;
    thread_buffer = nullptr;
}

bool read_song_bytes(const song_source& source, uint64_t from, uint8_t* destination, size_t n,
                     scan_failure& failure) {
    if (source.bytes != nullptr) {
        if (!holds(source, from, n)) {
            return failed(failure, scan_failure_kind::input_shrank, source.path, 0);
        }
        std::memcpy(destination, source.bytes + (from - source.bytes_from), n);
        return true;
    }
    const int64_t got = read_fully_at(source.fd, destination, n, from);
    if (got < 0) return failed(failure, scan_failure_kind::read_error, source.path, errno);
    if (static_cast<size_t>(got) < n) {
        return failed(failure, scan_failure_kind::input_shrank, source.path, 0);
    }
    return true;
}

bool copy_song_bytes(const song_source& source, output_file& out, uint64_t from, uint64_t length,
                     uint8_t* buffer, sha256_state* hash, scan_failure& failure) {
    if (source.bytes != nullptr) {
        if (!holds(source, from, length)) {
            return failed(failure, scan_failure_kind::input_shrank, source.path, 0);
        }
        const uint8_t* p = source.bytes + (from - source.bytes_from);
        if (hash != nullptr) sha256_add(*hash, p, static_cast<size_t>(length));
        if (!write_output(out, p, static_cast<size_t>(length))) {
            return failed(failure, scan_failure_kind::write_error, out.name, errno);
        }
        return true;
    }
    if (hash == nullptr && copies_in_kernel(out)) {
        bool done = false;
        if (copy_in_kernel(source, out, from, length, done, failure)) return done;
        copy_mode = copy_mode_buffer;
    }
    while (length > 0) {
        // Each read starts at a file offset congruent to the buffer modulo 64, where the kernel
        // copies fastest; the bytes before `from` are read along and not written.
        const auto skip = static_cast<size_t>(from % 64);
        const uint64_t room = copy_buffer_size - skip;
        const size_t want = length < room ? static_cast<size_t>(length) : room;
        if (!read_song_bytes(source, from - skip, buffer, skip + want, failure)) return false;
        if (hash != nullptr) sha256_add(*hash, buffer + skip, want);
        if (!write_output(out, buffer + skip, want)) {
            return failed(failure, scan_failure_kind::write_error, out.name, errno);
        }
        from += want;
        length -= want;
    }
    return true;
}
