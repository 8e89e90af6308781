#include "scan/count_pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

#include "inputs/input_reads.h"
#include "platform/platform.h"
#include "scan/pattern_counts.h"

// Call this right after the failed read, before anything else can change errno. Any count of 0 or
// more is taken as the input having become shorter.
scan_failure read_failure(const std::string& path, int64_t got) {
    if (got < 0) return {scan_failure_kind::read_error, path, errno};
    return {scan_failure_kind::input_shrank, path, 0};
}

namespace {

// Makes window w's slot ready to be counted into.
void prepare_slot(count_pipeline& c, uint64_t w) {
    window_counts& slot = c.slots[w % windows_ahead];
    slot.first_block = w * c.g.window_blocks;
    slot.blocks = static_cast<size_t>(
        std::min<uint64_t>(c.g.window_blocks, c.total_blocks - slot.first_block));
    // Slots are reused, so the counts of the window that was here before must be zeroed.
    slot.signatures.assign(slot.blocks, 0);
    slot.pairs.assign(slot.blocks, 0);
    slot.marks.resize(slot.blocks);  // each set as its block is counted
    // Rounded up, so 5 blocks in chunks of 4 make 2. It must match the chunks count_chunks really
    // counts: those it skips past a short window's end are not included.
    c.chunks_left[w % windows_ahead] = (slot.blocks + c.g.chunk_blocks - 1) / c.g.chunk_blocks;
}

// Takes the mutex itself, so the caller must not hold it. Both conditions are signalled because
// the consumer and other workers may be waiting.
void stop_counting(count_pipeline& c, const scan_failure& failure) {
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.failure.kind == scan_failure_kind::none) c.failure = failure;
    c.stopping = true;
    c.window_counted.notify_all();
    c.slot_free.notify_all();
}

// The bytes one counting thread reads a chunk into: a chunk, and the longest signature less one
// byte more, so that a signature beginning in the chunk's last block is seen whole.
size_t chunk_buffer_size(const count_pipeline& c) {
    constexpr size_t past = longest_signature_size - 1;
    return (c.g.chunk_blocks * c.g.block_size + past + 4095) / 4096 * 4096;
}

void count_chunks(count_pipeline& c, uint8_t* buffer) {
    constexpr size_t past = longest_signature_size - 1;
    for (;;) {
        const uint64_t chunk = c.next_chunk.fetch_add(1);
        const uint64_t w = chunk / c.chunks_per_window;
        if (w >= c.windows) return;
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.slot_free.wait(lock, [&] { return c.stopping || w < c.released + windows_ahead; });
            if (c.stopping) return;
        }
        window_counts& slot = c.slots[w % windows_ahead];
        const size_t first = static_cast<size_t>(chunk % c.chunks_per_window) * c.g.chunk_blocks;
        if (first >= slot.blocks) continue;  // past the end of the last, shorter window
        const size_t blocks = std::min(c.g.chunk_blocks, slot.blocks - first);
        const uint64_t offset = (slot.first_block + first) * c.g.block_size;
        const uint64_t left = c.in.size - offset;
        const auto covered = static_cast<size_t>(std::min<uint64_t>(blocks * c.g.block_size, left));
        const auto wanted = static_cast<size_t>(std::min<uint64_t>(covered + past, left));
        // Chunks begin at multiples of the block size, so with blocks of 64 bytes or more each
        // read lands at its file offset modulo 64, where the kernel copies fastest.
        const int64_t got = read_fully_at(c.in.fd, buffer, wanted, offset);
        if (got != static_cast<int64_t>(wanted)) {
            stop_counting(c, read_failure(c.in.path, got));
            return;
        }
        count_patterns(buffer, covered, wanted, c.g.block_size, &slot.signatures[first],
                       &slot.pairs[first], c.formats, &slot.marks[first]);
        std::lock_guard<std::mutex> lock(c.mutex);
        if (--c.chunks_left[w % windows_ahead] == 0) c.window_counted.notify_all();
    }
}

}  // namespace

bool start_counting(count_pipeline& c, unsigned jobs) {
    c.total_blocks = (c.in.size + c.g.block_size - 1) / c.g.block_size;
    c.windows = (c.total_blocks + c.g.window_blocks - 1) / c.g.window_blocks;
    c.chunks_per_window = (c.g.window_blocks + c.g.chunk_blocks - 1) / c.g.chunk_blocks;
    c.slots.resize(windows_ahead);
    c.chunks_left.resize(windows_ahead);
    for (uint64_t w = 0; w < c.windows && w < windows_ahead; ++w) prepare_slot(c, w);
    // Each thread's buffer is allocated here, before the thread starts, so that memory the
    // system refuses means fewer threads, not a failed scan: a thread allocating its own could
    // find the memory taken by the stacks of the threads started after it.
    const size_t buffer_size = chunk_buffer_size(c);
    c.buffers.reserve(jobs);
    c.threads.reserve(jobs);
    for (unsigned i = 0; i < jobs; ++i) {
        chunk_buffer buffer{static_cast<uint8_t*>(allocate_aligned(4096, buffer_size)),
                            free_aligned};
        if (!buffer) break;  // no memory for another thread's chunks: the ones started count
        uint8_t* const bytes = buffer.get();
        c.buffers.push_back(std::move(buffer));
        try {
            c.threads.emplace_back([&c, bytes] { count_chunks(c, bytes); });
        } catch (const std::exception&) {
            break;  // the system gives no more threads: the ones started count
        }
    }
    return !c.threads.empty();
}

const window_counts* counted_window(count_pipeline& c, uint64_t w, scan_failure& failure) {
    std::unique_lock<std::mutex> lock(c.mutex);
    // The counter belongs to whichever window holds the slot, so earlier windows must be released
    // first: asking for 16 before releasing 0 would return window 0's counts.
    c.window_counted.wait(lock,
                          [&] { return c.stopping || c.chunks_left[w % windows_ahead] == 0; });
    if (c.failure.kind != scan_failure_kind::none) {
        failure = c.failure;
        return nullptr;
    }
    return &c.slots[w % windows_ahead];
}

void release_window(count_pipeline& c, uint64_t w) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // The slot is refilled before released moves on, both under the lock, so no worker enters
        // it while it holds old counts. The pointer counted_window gave for w is then no longer
        // usable.
        if (w + windows_ahead < c.windows) prepare_slot(c, w + windows_ahead);
        c.released = w + 1;
    }
    c.slot_free.notify_all();
}

void join_counting(count_pipeline& c) {
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.stopping = true;
    }
    c.slot_free.notify_all();
    for (std::thread& t : c.threads) t.join();
    c.threads.clear();
    c.buffers.clear();
}
