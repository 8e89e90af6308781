#include "scan/input_pool.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <utility>

#include "platform/platform.h"
#include "scan/extract.h"
#include "scan/scan_input.h"

namespace {

// What the inputs scanned ahead of their turn may hold in all, whichever they are: one budget,
// so that a few inputs with many songs each run as far ahead as many inputs with few. The
// finished files waiting to be put in place stay within the temporaries the output module
// tracks, beside the head's or a large input's parallel scan; their bytes bound the
// disk the waiting temporaries take; records bound the memory (a record is a few hundred bytes,
// so the inputs ahead hold a few MiB at most). The input being told has an allowance of its own,
// so it always goes on; an input ahead goes on with one song of any size when the others hold no
// bytes.
// On 16 files of 64 MiB with 125 songs each, 4 songs per input ahead (no shared budget) took
// 4.6 times as long to write as 128: the workers waited, and were woken, for every song told.
// With --midi a song holds two files: there, with 768 files the inputs ahead held 3 of them,
// and 15 workers took 2.2 times as long as with 3072 (8 workers 1.7 times).
constexpr pool_holdings budget_ahead{8192, 3072, uint64_t{256} << 20};
constexpr size_t files_at_head = 256;
constexpr size_t items_at_head = 4096;
constexpr size_t most_inputs_ahead = 64;
// Finished files a worker gathers before it hands them over: a fraction of the budget, so
// that several inputs share it, and enough that handing over is rare.
constexpr size_t batch_files = 8;
// What a worker holds that the budget does not count yet: its batch, and the song it makes.
constexpr size_t files_per_worker = batch_files + 2;
// Inputs a worker may start ahead of the head, per worker: enough that the workers seldom wait
// for the run's thread to tell an input, each wait costing that thread a wakeup to give. On
// 2,000 files of 512 KiB with 8 workers, 2 per worker took 1.1x (listing) to 1.2x (writing
// with --json) the time of 8.
constexpr size_t inputs_ahead_per_worker = 8;
// Inputs given to the pool and not yet told, and names passed over and not yet told, at most:
// a list or walk is read ahead this far, and memory stays bounded however long it is.
constexpr size_t most_inputs_fed = 4096;
// Files are counted with the head's: the budget, and past it the head's allowance or, where the
// head is a large input the run's thread scans, that scan's files (never both).
constexpr size_t parallel_scan_files = 256;
static_assert(budget_ahead.files + std::max(files_at_head, parallel_scan_files) <=
                      max_pending_outputs &&
                  budget_ahead.files - 64 >= files_per_worker * most_inputs_ahead,
              "room for every waiting file");

// How long the run's thread waits awake for news of the input it tells, where a processor is
// free for it, before it sleeps until a worker wakes it.
constexpr std::chrono::microseconds caller_spin{200};

// Thrown inside a worker's scan to leave it when the pool stops.
struct pool_stopping {};

// Inputs given to the pool so far, told or not; under the pool's lock, as are the two below.
size_t known_inputs(const input_pool& pool) {
    return pool.first + pool.states.size();
}

// Input `index`, not yet told: its entry and state stay where they are until it is.
pooled_input& state_at(input_pool& pool, size_t index) {
    return pool.states[index - pool.first];
}
const pooled_input& state_at(const input_pool& pool, size_t index) {
    return pool.states[index - pool.first];
}
const input_entry& input_at(const input_pool& pool, size_t index) {
    return pool.inputs[index - pool.first];
}

// What a worker gave for its input and has not yet handed over: handed over in batches, so
// that the run's thread and the workers meet on the lock a few times an input, not for every
// signature.
struct pending_batch {
    std::vector<pooled_item> items;
    size_t files = 0;
    uint64_t bytes = 0;
};
constexpr size_t batch_size = 64;

// What inputs other than the head hold, under the pool's lock.
pool_holdings held_ahead(const input_pool& pool) {
    pool_holdings ahead = pool.held;
    const size_t head = pool.head.load(std::memory_order_relaxed);
    if (head < known_inputs(pool)) {
        const pooled_input& state = state_at(pool, head);
        ahead.items -= state.items.size();
        ahead.files -= state.files_waiting;
        ahead.bytes -= state.bytes_waiting;
    }
    return ahead;
}

// Whether input `index` may hand over `wants`, beside `more` that others are about to take;
// under the pool's lock.
bool has_room(const input_pool& pool, size_t index, const pool_holdings& wants,
              const pool_holdings& more = {}) {
    if (index == pool.head.load(std::memory_order_relaxed)) {
        const pooled_input& state = state_at(pool, index);
        if (state.items.empty() && state.files_waiting == 0) return true;
        return state.items.size() + wants.items <= items_at_head &&
               state.files_waiting + wants.files <= files_at_head;
    }
    // Records and bytes are those of the inputs ahead; files are all the run holds, so that a
    // head that holds many, once it was ahead, leaves no room for more than are tracked.
    const pool_holdings ahead = held_ahead(pool);
    const uint64_t bytes = ahead.bytes + more.bytes;
    return ahead.items + more.items + wants.items <= budget_ahead.items &&
           pool.held.files + more.files + wants.files <= pool.files_ahead &&
           (bytes == 0 || bytes + wants.bytes <= budget_ahead.bytes);
}

// Under the pool's lock, after room was made: lets go the waiting workers whose wants fit now,
// the nearest to the head first, each alone, into `pool.woken`; `wake_rooms` wakes them once the
// lock is released. Only the run's thread makes room, so `pool.woken` is its own.
void rooms_to_wake(input_pool& pool) {
    pool.woken_count = 0;
    pool_holdings more;
    while (pool.waiting_for_room > 0) {
        room_wait* nearest = nullptr;
        for (size_t i = 0; i < pool.room_count; ++i) {
            room_wait& room = pool.rooms[i];
            if (room.waiting && (nearest == nullptr || room.input < nearest->input)) {
                nearest = &room;
            }
        }
        if (nearest == nullptr || !has_room(pool, nearest->input, nearest->wants, more)) break;
        nearest->waiting = false;
        --pool.waiting_for_room;
        pool.woken[pool.woken_count++] = nearest;
        more.files += nearest->wants.files;
        if (nearest->input != pool.head.load(std::memory_order_relaxed)) {
            more.items += nearest->wants.items;
            more.bytes += nearest->wants.bytes;
        }
    }
}

// The rooms are the pool's and outlive every wait: a worker that left its wait meanwhile takes
// the notice as a spurious one.
void wake_rooms(input_pool& pool) {
    for (size_t i = 0; i < pool.woken_count; ++i) pool.woken[i]->wake.notify_one();
    pool.woken_count = 0;
}

void hand_over(input_pool& pool, size_t index, pending_batch& batch, room_wait& room) {
    if (batch.items.empty()) return;
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (pool.stopping) throw pool_stopping{};
        pooled_input& state = state_at(pool, index);
        const pool_holdings wants{batch.items.size(), batch.files, batch.bytes};
        while (!pool.stopping && !has_room(pool, index, wants)) {
            room.waiting = true;
            room.input = index;
            room.wants = wants;
            ++pool.waiting_for_room;
            room.wake.wait(lock, [&] { return pool.stopping || !room.waiting; });
        }
        if (pool.stopping) throw pool_stopping{};
        state.files_waiting += wants.files;
        state.bytes_waiting += wants.bytes;
        pool.held.items += wants.items;
        pool.held.files += wants.files;
        pool.held.bytes += wants.bytes;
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
    batch.files = 0;
    batch.bytes = 0;
}

void record(input_pool& pool, size_t index, pending_batch& batch, room_wait& room,
            pooled_item item) {
    if (item.holds_files) {
        batch.files += item.files_held;
        batch.bytes += item.bytes_held;
    }
    batch.items.push_back(std::move(item));
    // The input being told hands on at once, so that its lines come as they are found; one
    // ahead of its turn once its batch is full.
    if (batch.files >= batch_files || batch.items.size() >= batch_size ||
        pool.head.load(std::memory_order_relaxed) == index) {
        hand_over(pool, index, batch, room);
    }
}

void finish(input_pool& pool, size_t index, pooled_end end, const std::string& reason = "",
            const std::string& failed_path = "") {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pooled_input& state = state_at(pool, index);
        state.end = end;
        state.reason = reason;
        state.failed_path = failed_path;
        state.done = true;
        state.news.store(true, std::memory_order_release);
        wake = pool.caller_waits_for == index;
    }
    if (wake) pool.for_caller.notify_one();
}

// --dedupe: hashes every song of input `index` and records it in the run's ledger, then waits
// until every input before it is recorded too, so that each song's files are made only where no
// song before it in the output order has its bytes. A read that fails here fails again, as it
// would have, in the scan that writes.
void hash_songs_first(input_pool& pool, size_t index, input_stream& in, input_songs& songs,
                      std::map<uint64_t, std::string>& digests) {
    input_songs hashing = songs;
    hashing.hash_only = true;
    hashing.ledger = pool.ledger;
    hashing.input_order = index;
    hashing.observe = [](const scan_event&) {};
    // The scan that writes takes each digest from here: hashing every song twice cost a run
    // over 16 files of 64 MiB a tenth of its time.
    digests.clear();
    hashing.hand_on = [&digests](song_work& work) {
        for (const scan_event& event : work.before) {
            if (event.kind == scan_event_kind::song_accepted && !event.sha256.empty()) {
                digests.emplace(event.offset, event.sha256);
            }
        }
    };
    try {
        scan_songs(in, hashing);
    } catch (const input_failure&) {
        // The songs before the failure are recorded; the scan that writes meets it again.
    }
    dedupe_input_recorded(*pool.ledger, index);
    if (!dedupe_wait_for_inputs_before(*pool.ledger, index)) throw pool_stopping{};
    stream_seek(in, 0);
    songs.ledger = pool.ledger;
    songs.input_order = index;
    songs.known_digests = &digests;
}

// Scans input `index` whole on this worker, or leaves it to the caller.
void scan_pooled(input_pool& pool, size_t index, const input_entry& input, pooled_input& state,
                 input_stream& in, room_wait& room) {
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
    state.size = in.size;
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
        state.directory_refused = refused;
    }
    pending_batch batch;
    std::map<uint64_t, std::string> digests;  // --dedupe: by offset, the first pass's
    songs.observe = [&pool, index, &batch, &room](const scan_event& event) {
        pooled_item item;
        item.event = event;
        record(pool, index, batch, room, std::move(item));
    };
    bool stopped = false;
    songs.hand_on = [&pool, index, &batch, &room, &stopped](song_work& work) {
        pooled_item item;
        item.is_song = true;
        item.holds_files = song_files_held(work) > 0;
        if (item.holds_files) {
            item.files_held = song_files_held(work);
            item.bytes_held = work.written.length;
        }
        const bool failed = work.failure.kind != scan_failure_kind::none;
        item.work = std::move(work);
        record(pool, index, batch, room, std::move(item));
        if (failed) hand_over(pool, index, batch, room);
        // A failure ends the scan here, as it would end it when told at once.
        if (failed) {
            stopped = true;
            throw pool_stopping{};
        }
    };
    const auto started = std::chrono::steady_clock::now();
    try {
        if (pool.ledger != nullptr && dedupe_decides_ahead(*songs.settings)) {
            hash_songs_first(pool, index, in, songs, digests);
        }
        scan_songs(in, songs);
        state.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        hand_over(pool, index, batch, room);
    } catch (const input_failure& failure) {
        close_input(in);
        hand_over(pool, index, batch, room);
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
            pool.workers_gone = true;
            for (size_t i = pool.next_to_start; i < known_inputs(pool); ++i) {
                pooled_input& state = state_at(pool, i);
                state.end = pooled_end::left_to_caller;
                state.done = true;
                state.news.store(true, std::memory_order_release);
                wake = wake || pool.caller_waits_for == i;
            }
            pool.next_to_start = known_inputs(pool);
        }
        leave_pool(pool);
    }
    if (wake) pool.for_caller.notify_one();
    pool.for_workers.notify_all();  // any worker still waiting to start finds nothing left
}

void work_on_inputs(input_pool& pool, room_wait& room) {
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
        const input_entry* input = nullptr;
        pooled_input* state = nullptr;
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            ++pool.waiting_to_start;
            pool.for_workers.wait(lock, [&] {
                const size_t known = known_inputs(pool);
                return pool.stopping || (pool.all_known && pool.next_to_start >= known) ||
                       (pool.next_to_start < known && pool.next_to_start < pool.head + pool.ahead);
            });
            --pool.waiting_to_start;
            if (pool.stopping || pool.next_to_start >= known_inputs(pool)) {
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
            input = &input_at(pool, index);
            state = &state_at(pool, index);
            last = pool.all_known && pool.next_to_start == known_inputs(pool) &&
                   pool.waiting_to_start > 0;
        }
        // The workers waiting to start end now, while the last inputs are told, rather than
        // when the pool stops: waking them then and waiting for them took 1.2 ms at the end
        // of a run over 2,000 files.
        if (last) pool.for_workers.notify_all();
        try {
            scan_pooled(pool, index, *input, *state, in, room);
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
                return state_at(pool, index).handed_over;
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
    pool.inputs.assign(inputs.begin(), inputs.end());
    pool.states.resize(inputs.size());
    pool.all_known = true;
    start_input_pool(pool, std::move(context_of), workers);
}

void start_input_pool(input_pool& pool, input_context context_of, unsigned workers) {
    pool.context_of = std::move(context_of);
    // Never where the workers would want the processor it takes.
    pool.caller_spins = usable_processors() > workers + 1;
    // The workers' own files come out of the budget: with up to 64 workers, every file fits
    // in the temporaries tracked.
    const size_t workers_files = files_per_worker * std::min<size_t>(workers, most_inputs_ahead);
    pool.files_ahead = budget_ahead.files - std::min(workers_files, budget_ahead.files - 64);
    pool.ahead = inputs_ahead_per_worker * static_cast<size_t>(workers);
    if (pool.ahead > most_inputs_ahead) pool.ahead = most_inputs_ahead;
    pool.rooms = std::make_unique<room_wait[]>(workers);
    pool.room_count = workers;
    pool.woken = std::make_unique<room_wait*[]>(workers);
    for (unsigned i = 0; i < workers; ++i) {
        try {
            room_wait& room = pool.rooms[i];
            pool.threads.emplace_back([&pool, &room] { work_on_inputs(pool, room); });
        } catch (const std::exception&) {
            break;  // the system gives no more threads: the ones started do the work
        }
    }
}

bool take_pooled_items(input_pool& pool, size_t index, std::vector<pooled_item>& items,
                       pooled_end& end) {
    items.clear();
    pooled_input& state = pooled_state(pool, index);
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
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.caller_waits_for = index;
        pool.for_caller.wait(lock, [&] { return !state.items.empty() || state.done; });
        pool.caller_waits_for = no_input;
        if (state.items.empty()) {
            end = state.end;
            return false;
        }
        pool.held.items -= state.items.size();
        items.swap(state.items);
        // What is left to come sets it again; an end already recorded stays news.
        if (!state.done) state.news.store(false, std::memory_order_relaxed);
        rooms_to_wake(pool);
    }
    wake_rooms(pool);
    return true;
}

void pooled_song_told(input_pool& pool, size_t index, const pooled_item& item) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pooled_input& state = state_at(pool, index);
        state.files_waiting -= item.files_held;
        state.bytes_waiting -= item.bytes_held;
        pool.held.files -= item.files_held;
        pool.held.bytes -= item.bytes_held;
        rooms_to_wake(pool);
    }
    wake_rooms(pool);
}

void pooled_input_told(input_pool& pool, size_t index) {
    bool wake_starts = false;
    bool wake_feeder = false;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.head = index + 1;
        // What was told goes, so that an endless list holds no more than the inputs to come.
        while (pool.first <= index && !pool.states.empty()) {
            pool.states.pop_front();
            pool.inputs.pop_front();
            ++pool.first;
        }
        wake_feeder = pool.feeder_waits;
        // The new head has an allowance of its own: its worker may go on.
        rooms_to_wake(pool);
        // Workers waiting to start are woken once a quarter of the inputs ahead may start, not
        // for each: every wakeup costs this thread, which tells all inputs, a system call, and
        // on 2,000 small files waking one worker per input took a third of its time.
        const size_t start_batch = pool.ahead / 4 > 0 ? pool.ahead / 4 : 1;
        wake_starts =
            pool.waiting_to_start > 0 && pool.next_to_start + start_batch <= pool.head + pool.ahead;
    }
    wake_rooms(pool);
    if (wake_starts) pool.for_workers.notify_all();
    if (wake_feeder) pool.for_feeder.notify_one();
}

size_t pooled_inputs_known(input_pool& pool) {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    return known_inputs(pool);
}

pooled_input& pooled_state(input_pool& pool, size_t index) {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    return state_at(pool, index);
}

namespace {

// Waits, under the pool's lock, until the pool has room for more of what the feeder gives;
// false when it stops.
bool wait_to_feed(input_pool& pool, std::unique_lock<std::mutex>& lock) {
    const auto room = [&] {
        return pool.stopping ||
               (pool.states.size() < most_inputs_fed && pool.passed_over.size() < most_inputs_fed);
    };
    if (!room()) {
        pool.feeder_waits = true;
        pool.for_feeder.wait(lock, room);
        pool.feeder_waits = false;
    }
    return !pool.stopping;
}

}  // namespace

bool feed_pooled_input(input_pool& pool, input_entry&& input) {
    bool wake_worker = false;
    bool wake_caller = false;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!wait_to_feed(pool, lock)) return false;
        pool.inputs.push_back(std::move(input));
        pool.states.emplace_back();
        if (pool.workers_gone) {  // no worker is left to start it: the run's thread scans it
            pooled_input& state = pool.states.back();
            state.end = pooled_end::left_to_caller;
            state.done = true;
            state.news.store(true, std::memory_order_release);
            pool.next_to_start = known_inputs(pool);
        }
        wake_worker = pool.waiting_to_start > 0;
        wake_caller = pool.caller_waits_for_feed;
    }
    if (wake_worker) pool.for_workers.notify_one();
    if (wake_caller) pool.for_caller.notify_one();
    return true;
}

bool feed_passed_over(input_pool& pool, std::vector<input_passed_over>& names) {
    bool wake_caller = false;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!wait_to_feed(pool, lock)) return false;
        for (input_passed_over& name : names) pool.passed_over.push_back(std::move(name));
        names.clear();
        wake_caller = pool.caller_waits_for_feed;
    }
    if (wake_caller) pool.for_caller.notify_one();
    return true;
}

void end_pooled_inputs(input_pool& pool) {
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        pool.all_known = true;
    }
    pool.for_workers.notify_all();
    pool.for_caller.notify_all();
}

namespace {

// Under the pool's lock: the names passed over before input `index` are there to be told.
bool names_due(const input_pool& pool, size_t index) {
    return !pool.passed_over.empty() && pool.passed_over.front().before <= index;
}

bool feed_ready(const input_pool& pool, size_t index) {
    return names_due(pool, index) || index < known_inputs(pool) || pool.all_known || pool.stopping;
}

}  // namespace

bool pooled_feed_waits(input_pool& pool, size_t index) {
    const std::lock_guard<std::mutex> lock(pool.mutex);
    return !feed_ready(pool, index);
}

feed_next next_pooled_input(input_pool& pool, size_t index, std::vector<input_passed_over>& names,
                            const input_entry*& input) {
    names.clear();
    input = nullptr;
    bool wake_feeder = false;
    feed_next next = feed_next::end;
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.caller_waits_for_feed = true;
        pool.for_caller.wait(lock, [&] { return feed_ready(pool, index); });
        pool.caller_waits_for_feed = false;
        if (names_due(pool, index)) {
            while (names_due(pool, index)) {
                names.push_back(std::move(pool.passed_over.front()));
                pool.passed_over.pop_front();
            }
            next = feed_next::names;
        } else if (index < known_inputs(pool)) {
            input = &input_at(pool, index);
            next = feed_next::input;
        }
        wake_feeder = pool.feeder_waits;
    }
    if (wake_feeder) pool.for_feeder.notify_one();
    return next;
}

void stop_input_pool(input_pool& pool) {
    if (pool.ledger != nullptr) dedupe_stop(*pool.ledger);
    std::unique_lock<std::mutex> lock(pool.mutex);
    // Once every input is told, the workers leave by themselves, and wait for the process's
    // end with park_when_done: only a run that stops early stops them.
    if (!pool.park_when_done || !pool.all_known ||
        pool.head.load(std::memory_order_relaxed) < known_inputs(pool)) {
        pool.stopping = true;
    }
    lock.unlock();
    pool.for_workers.notify_all();
    pool.for_caller.notify_all();
    pool.for_feeder.notify_all();
    for (size_t i = 0; i < pool.room_count; ++i) pool.rooms[i].wake.notify_all();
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
