#include "scan/input_pool.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "scan/extract.h"
#include "scan/scan_input.h"

namespace {

// Songs an input scanned ahead of its turn may hold waiting: enough to keep its worker busy,
// few enough that the finished files waiting to be put in place (two a song at most) stay well
// within the temporaries the output module tracks. The input being told may hold more.
// With the inputs started ahead (at most 64) and a large input's parallel scan (256 files), at
// most 1024 files wait in all.
constexpr size_t songs_ahead = 4;
constexpr size_t songs_at_head = 128;
constexpr size_t most_inputs_ahead = 64;
// Inputs a worker may start ahead of the head, per worker: enough that the workers seldom wait
// for the run's thread to tell an input, each wait costing that thread a wakeup to give. On
// 2,000 files of 512 KiB with 8 workers, 2 per worker took 1.1x (listing) to 1.2x (writing
// with --json) the time of 8.
constexpr size_t inputs_ahead_per_worker = 8;
static_assert(most_inputs_ahead * songs_ahead * 2 + songs_at_head * 2 + 256 <= max_pending_outputs,
              "room for every waiting file");

// How long the run's thread waits awake for news of the input it tells, where a processor is
// free for it, before it sleeps until a worker wakes it.
constexpr std::chrono::microseconds caller_spin{200};

// Thrown inside a worker's scan to leave it when the pool stops.
struct pool_stopping {};

// What a worker gave for its input and has not yet handed over: handed over in batches, so
// that the run's thread and the workers meet on the lock a few times an input, not for every
// signature.
struct pending_batch {
    std::vector<pooled_item> items;
    size_t songs_holding_files = 0;
};
constexpr size_t batch_size = 64;

void hand_over(input_pool& pool, size_t index, pending_batch& batch) {
    if (batch.items.empty()) return;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (pool.stopping) throw pool_stopping{};
        pooled_input& state = pool.states[index];
        if (batch.songs_holding_files > 0) {
            ++pool.waiting_for_room;
            pool.for_workers.wait(lock, [&] {
                const size_t most = index == pool.head ? songs_at_head : songs_ahead;
                return pool.stopping || state.songs_waiting == 0 ||
                       state.songs_waiting + batch.songs_holding_files <= most;
            });
            --pool.waiting_for_room;
            if (pool.stopping) throw pool_stopping{};
            state.songs_waiting += batch.songs_holding_files;
        }
        state.handed_over = true;
        if (state.items.empty()) {
            state.items.swap(batch.items);  // the batch's room goes back to the worker
        } else {
            for (pooled_item& item : batch.items) state.items.push_back(std::move(item));
        }
        state.news.store(true, std::memory_order_release);
        wake = pool.caller_waits_for == index;
    }
    if (wake) pool.for_caller.notify_one();
    batch.items.clear();
    batch.songs_holding_files = 0;
}

void record(input_pool& pool, size_t index, pending_batch& batch, pooled_item item) {
    if (item.holds_files) ++batch.songs_holding_files;
    batch.items.push_back(std::move(item));
    // The input being told hands on at once, so that its lines come as they are found; one
    // ahead of its turn once its files need room, or its batch is full.
    if (batch.songs_holding_files >= songs_ahead || batch.items.size() >= batch_size ||
        pool.head.load(std::memory_order_relaxed) == index) {
        hand_over(pool, index, batch);
    }
}

void finish(input_pool& pool, size_t index, pooled_end end, const std::string& reason = "",
            const std::string& failed_path = "") {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pooled_input& state = pool.states[index];
        state.end = end;
        state.reason = reason;
        state.failed_path = failed_path;
        state.done = true;
        state.news.store(true, std::memory_order_release);
        wake = pool.caller_waits_for == index;
    }
    if (wake) pool.for_caller.notify_one();
}

// Scans input `index` whole on this worker, or leaves it to the caller.
void scan_pooled(input_pool& pool, size_t index, input_stream& in) {
    const input_entry& input = (*pool.inputs)[index];
    // A device is large or a stream: the caller takes it in its turn, as it takes large files.
    if (!input.regular) {
        finish(pool, index, pooled_end::left_to_caller);
        return;
    }
    switch (open_input(in, input.path)) {
        case input_error::none:
            break;
        case input_error::cannot_open:
            finish(pool, index, pooled_end::open_failed, std::strerror(errno));
            return;
        case input_error::is_directory:
        case input_error::is_terminal:
            finish(pool, index, pooled_end::left_to_caller);
            return;
    }
    pool.states[index].size = in.size;
    if (!in.seekable || in.size > parallel_scan_threshold) {
        close_input(in);
        finish(pool, index, pooled_end::left_to_caller);
        return;
    }
    in.failures_recoverable = true;
    input_songs songs = pool.context_of(input);
    songs.memory_failure_throws = true;
    const std::string refused = read_song_names(songs, in, input.path);
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.states[index].directory_refused = refused;
    }
    pending_batch batch;
    songs.observe = [&pool, index, &batch](const scan_event& event) {
        pooled_item item;
        item.event = event;
        record(pool, index, batch, std::move(item));
    };
    bool stopped = false;
    songs.hand_on = [&pool, index, &batch, &stopped](song_work& work) {
        pooled_item item;
        item.is_song = true;
        item.holds_files = !work.outputs.empty();
        const bool failed = work.failure.kind != scan_failure_kind::none;
        item.work = std::move(work);
        record(pool, index, batch, std::move(item));
        if (failed) hand_over(pool, index, batch);
        // A failure ends the scan here, as it would end it when told at once.
        if (failed) {
            stopped = true;
            throw pool_stopping{};
        }
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        scan_songs(in, songs);
        pool.states[index].seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        hand_over(pool, index, batch);
    } catch (const input_failure& failure) {
        close_input(in);
        hand_over(pool, index, batch);
        finish(pool, index, pooled_end::input_failed, failure.reason, failure.path);
        return;
    } catch (const pool_stopping&) {
        close_input(in);
        finish(pool, index, pooled_end::stopped);
        if (!stopped) throw;
        return;
    }
    close_input(in);
    finish(pool, index, pooled_end::scanned);
}

// A worker leaves the pool: it touches it no more. Under the pool's lock.
void leave_pool(input_pool& pool) {
    ++pool.workers_left;
    if (pool.park_when_done) pool.for_caller.notify_all();
}

// A worker that ran out of memory leaves, its stack and buffers given back to the others; the
// last to leave gives the inputs not started to the run's thread, which scans them itself: the
// pool shrinks down to the one-thread scan.
void leave_for_memory(input_pool& pool) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        if (--pool.workers_running == 0) {
            for (size_t i = pool.next_to_start; i < pool.states.size(); ++i) {
                pooled_input& state = pool.states[i];
                state.end = pooled_end::left_to_caller;
                state.done = true;
                state.news.store(true, std::memory_order_release);
                wake = wake || pool.caller_waits_for == i;
            }
            pool.next_to_start = pool.states.size();
        }
        leave_pool(pool);
    }
    if (wake) pool.for_caller.notify_one();
    pool.for_workers.notify_all();  // any worker still waiting to start finds nothing left
}

void work_on_inputs(input_pool& pool) {
    const copy_buffer_release release;
    input_stream in;  // its buffer serves every input this worker scans
    in.memory_failure_throws = true;
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        ++pool.workers_running;
    }
    for (;;) {
        size_t index = 0;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            ++pool.waiting_to_start;
            pool.for_workers.wait(lock, [&] {
                return pool.stopping || pool.next_to_start >= pool.states.size() ||
                       pool.next_to_start < pool.head + pool.ahead;
            });
            --pool.waiting_to_start;
            if (pool.stopping || pool.next_to_start >= pool.states.size()) {
                // With nothing left, waiting for the process's end costs nothing; ending the
                // thread would unmap its stack and buffers, which took the end of a run over
                // 2,000 small files 0.9 to 1.3 ms, the run's thread waiting for each in turn.
                const bool park = pool.park_when_done && !pool.stopping;
                leave_pool(pool);
                lock.unlock();
                if (park) wait_for_the_end();
                return;
            }
            index = pool.next_to_start++;
            last = pool.next_to_start == pool.states.size() && pool.waiting_to_start > 0;
        }
        // The workers waiting to start end now, while the last inputs are told, rather than
        // when the pool stops: waking them then and waiting for them took 1.2 ms at the end
        // of a run over 2,000 files.
        if (last) pool.for_workers.notify_all();
        try {
            scan_pooled(pool, index, in);
        } catch (const pool_stopping&) {
            const std::lock_guard<std::mutex> lock(pool.mutex);
            leave_pool(pool);
            return;
        } catch (const std::bad_alloc&) {
            close_input(in);
            // Nothing told yet: the run's thread scans the input alone in its turn, as with one
            // job, so that the songs do not depend on -j. No string is made: memory ran out.
            const bool handed_over = [&] {
                const std::lock_guard<std::mutex> lock(pool.mutex);
                return pool.states[index].handed_over;
            }();
            finish(pool, index,
                   handed_over ? pooled_end::out_of_memory : pooled_end::left_to_caller);
            leave_for_memory(pool);
            return;
        }
    }
}

}  // namespace

void start_input_pool(input_pool& pool, const std::vector<input_entry>& inputs,
                      input_context context_of, unsigned workers) {
    pool.inputs = &inputs;
    pool.context_of = std::move(context_of);
    pool.states = std::vector<pooled_input>(inputs.size());
    // Never where the workers would want the processor it takes.
    pool.caller_spins = usable_processors() > workers + 1;
    pool.ahead = inputs_ahead_per_worker * static_cast<size_t>(workers);
    if (pool.ahead > most_inputs_ahead) pool.ahead = most_inputs_ahead;
    for (unsigned i = 0; i < workers; ++i) {
        try {
            pool.threads.emplace_back([&pool] { work_on_inputs(pool); });
        } catch (const std::exception&) {
            break;  // the system gives no more threads: the ones started do the work
        }
    }
}

bool take_pooled_items(input_pool& pool, size_t index, std::vector<pooled_item>& items,
                       pooled_end& end) {
    items.clear();
    pooled_input& state = pool.states[index];
    // Small inputs end every few microseconds: on a processor of its own, this thread waits
    // for the next a short while awake, and the worker that ends it need not wake it, a
    // system call that the workers' scans wait for. Listing 2,000 files of 512 KiB took 3%
    // less time so, 16 of 64 MiB 4% less (on 15 cores, 8 workers).
    if (pool.caller_spins) {
        const auto until = std::chrono::steady_clock::now() + caller_spin;
        while (!state.news.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
        }
    }
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.caller_waits_for = index;
    pool.for_caller.wait(lock, [&] { return !state.items.empty() || state.done; });
    pool.caller_waits_for = no_input;
    if (state.items.empty()) {
        end = state.end;
        return false;
    }
    items.swap(state.items);
    // What is left to come sets it again; an end already recorded stays news.
    if (!state.done) state.news.store(false, std::memory_order_relaxed);
    return true;
}

void pooled_song_told(input_pool& pool, size_t index) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        --pool.states[index].songs_waiting;
        wake = pool.waiting_for_room > 0;
    }
    if (wake) pool.for_workers.notify_all();
}

void pooled_input_told(input_pool& pool, size_t index) {
    bool wake_all = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.head = index + 1;
        // The new head may have room now. Workers waiting to start are woken once a quarter of
        // the inputs ahead may start, not for each: every wakeup costs this thread, which tells
        // all inputs, a system call, and on 2,000 small files waking one worker per input took
        // a third of its time.
        const size_t start_batch = pool.ahead / 4 > 0 ? pool.ahead / 4 : 1;
        wake_all = pool.waiting_for_room > 0 ||
                   (pool.waiting_to_start > 0 &&
                    pool.next_to_start + start_batch <= pool.head + pool.ahead);
    }
    if (wake_all) pool.for_workers.notify_all();
}

void stop_input_pool(input_pool& pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    // Once every input is told, the workers leave by themselves, and wait for the process's
    // end with park_when_done: only a run that stops early stops them.
    if (!pool.park_when_done || pool.head.load(std::memory_order_relaxed) < pool.states.size()) {
        pool.stopping = true;
    }
    lock.unlock();
    pool.for_workers.notify_all();
    pool.for_caller.notify_all();
    if (pool.park_when_done) {
        lock.lock();
        pool.for_caller.wait(lock, [&] { return pool.workers_left == pool.threads.size(); });
        lock.unlock();
        for (std::thread& thread : pool.threads) thread.detach();
    } else {
        for (std::thread& thread : pool.threads) thread.join();
    }
    pool.threads.clear();
    pool.states.clear();  // the songs not told go, with their finished files
}
