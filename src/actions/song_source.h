#pragma once

// Where an accepted song's bytes are read from when its files are written: the input file, read
// at offsets (from any thread), or the song itself held in memory (a song read from a stream).

#include <cstddef>
#include <cstdint>
#include <string>

#include "actions/output_file.h"
#include "actions/sha256.h"
#include "console/run_failure.h"
#include "platform/file_identity.h"
#include "platform/platform.h"

struct song_source {
    std::string path;        // the input, for messages
    file_identity identity;  // to refuse an output that is the input itself
    os_file fd = no_file;    // a file or block device, read at offsets
    // Its length when the parallel scan began, which alone sets it: the branch data of that
    // scan's songs (`branch_data_unmeasured`) is measured from the file never past it.
    uint64_t size = 0;
    // Or the bytes [bytes_from, bytes_from + bytes_size) of the input, held in memory.
    const uint8_t* bytes = nullptr;
    uint64_t bytes_from = 0;
    size_t bytes_size = 0;
};

// The bytes a copy goes through when the kernel cannot copy: large enough that a read costs
// little per byte, small enough to stay in the processor's cache.
constexpr size_t copy_buffer_size = size_t{256} << 10;

// The calling thread's buffer of copy_buffer_size bytes, made on its first use and reused for
// every song it copies; nullptr when there is not enough memory for it. A thread that ends
// before the process does gives it back with `release_copy_buffer_of_thread`.
uint8_t* copy_buffer_of_thread();
void release_copy_buffer_of_thread();

// Gives the calling thread's copy buffer back when it goes out of scope: the first thing a
// thread that copies songs makes.
struct copy_buffer_release {
    copy_buffer_release() = default;
    copy_buffer_release(const copy_buffer_release&) = delete;
    copy_buffer_release& operator=(const copy_buffer_release&) = delete;
    ~copy_buffer_release() { release_copy_buffer_of_thread(); }
};

// Reads [from, from + n) of the input into `destination`. False on a failure, described in
// `failure` (a read error, or the input ended: it shrank since it was scanned).
bool read_song_bytes(const song_source& source, uint64_t from, uint8_t* destination, size_t n,
                     scan_failure& failure);

// Copies [from, from + length) of the input into `out`: in the kernel where that pays, else
// through `buffer` (copy_buffer_size bytes). With `hash`, every byte is also added to it (and
// the copy goes through the buffer). False on a failure, described in `failure`.
bool copy_song_bytes(const song_source& source, output_file& out, uint64_t from, uint64_t length,
                     uint8_t* buffer, sha256_state* hash, scan_failure& failure);
