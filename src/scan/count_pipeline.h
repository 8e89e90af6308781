#pragma once

// Counting the blocks of a large input on many threads, a few windows ahead of the thread that
// uses the counts: phase one of the parallel scan (parallel_scan.h).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/run_failure.h"
#include "inputs/input_stream.h"
#include "scan/parallel_geometry.h"
#include "scan/pattern_counts.h"
#include "settings/song_format.h"

// One window's counts, per block.
struct window_counts {
    uint64_t first_block = 0;
    size_t blocks = 0;
    std::vector<uint16_t> signatures;  // per block: signatures beginning in it
    std::vector<uint16_t> pairs;       // per block: FF 2F pairs beginning in it
    std::vector<block_marks> marks;    // per block: where its first ones begin
};

// Windows counted ahead of the one being resolved (256 MiB): enough that the counting threads
// rarely wait for the resolver, few enough that the counts stay small (140 KiB a window with their
// marks).
constexpr size_t windows_ahead = 16;

// Where a counting thread reads its chunks.
using chunk_buffer = std::unique_ptr<uint8_t, void (*)(void*)>;

// Phase one: counting threads take chunks in order, a few windows ahead of the resolver.
struct count_pipeline {
    count_pipeline(const input_stream& input, const parallel_geometry& geometry,
                   const song_formats& looked_for)
        : in(input), g(geometry), formats(looked_for) {}
    const input_stream& in;
    const parallel_geometry& g;
    song_formats formats;  // whose signatures are counted
    uint64_t total_blocks = 0;
    uint64_t windows = 0;
    size_t chunks_per_window = 0;
    std::vector<window_counts> slots;  // window w is counted in slots[w % windows_ahead]
    std::vector<size_t> chunks_left;   // per slot, chunks of its window not counted yet
    std::atomic<uint64_t> next_chunk{0};
    std::mutex mutex;
    std::condition_variable window_counted;
    std::condition_variable slot_free;
    uint64_t released = 0;  // windows the resolver is done with
    bool stopping = false;
    scan_failure failure;  // the first one
    std::vector<std::thread> threads;
    std::vector<chunk_buffer> buffers;  // one per thread, allocated before it starts
};

// Starts up to `jobs` threads counting the whole input, window after window: fewer when the
// system refuses more threads, or the memory each reads into. False when it gives none.
bool start_counting(count_pipeline& c, unsigned jobs);

// Waits until window w is counted and returns its counts; nullptr when a counting thread
// failed, with the reason in `failure`.
const window_counts* counted_window(count_pipeline& c, uint64_t w, scan_failure& failure);

// The caller is done with window w: its counts may be dropped and the next window counted.
void release_window(count_pipeline& c, uint64_t w);

// Stops the counting threads and joins them.
void join_counting(count_pipeline& c);

// What a read that did not return `wanted` bytes means: the error, or the input ended early.
scan_failure read_failure(const std::string& path, int64_t got);
