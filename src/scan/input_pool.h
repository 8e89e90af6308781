#pragma once

// A run over several inputs on many threads: worker threads scan the small inputs ahead, each
// whole, on a read buffer of their own that they reuse from input to input, and record what
// each gave; the run's thread tells the records in input order, exactly as a scan of one input
// after the other tells them. A song's files are written by the worker and put in place only as
// the song is told, so that a run that stops leaves on disk exactly what it reported. Large
// inputs and streams are left to the run's thread, which scans them in their turn with the
// parallel scan's own threads.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/song_actions.h"
#include "core/scan_events.h"
#include "inputs/input_stream.h"
#include "inputs/inputs.h"
#include "settings/run_settings.h"

// One thing an input gave: an event (a skipped signature), or an accepted song's work.
struct pooled_item {
    bool is_song = false;
    bool holds_files = false;  // its files wait, finished, to be put in place
    size_t files_held = 0;     // with holds_files: how many, counted against the pool's budget
    uint64_t bytes_held = 0;   // and the song's bytes
    scan_event event;
    song_work work;
};

// How a pooled input ended, once its items are all told.
enum class pooled_end {
    scanned,         // scanned to its end
    left_to_caller,  // a large file, a device or a stream: scanned by the caller in its turn
    open_failed,     // could not be opened: `reason`
    input_failed,    // could not be read to its end: `reason`, about `failed_path`
    stopped,         // a song's failure ended its scan; the caller ends the run with it
    out_of_memory,   // its worker ran out of memory once some of it was handed over
};

struct pooled_input {
    std::vector<pooled_item> items;  // recorded, not yet taken
    bool done = false;
    pooled_end end = pooled_end::scanned;
    std::string reason;
    std::string failed_path;
    uint64_t size = 0;              // when opened
    double seconds = 0;             // its scan took
    size_t files_waiting = 0;       // of songs recorded and not yet told
    uint64_t bytes_waiting = 0;     // their songs' bytes
    std::atomic<bool> news{false};  // items or the end were recorded: set under the mutex
    std::string directory_refused;  // why its archive directory is not used, for -v
    bool handed_over = false;       // some of its items were handed over to the caller
};

constexpr size_t no_input = SIZE_MAX;

// The context of an input's songs (its settings, its namer, the run's inputs), as the run
// builds it for each of its inputs; called on the workers' threads, so it only reads.
using input_context = std::function<input_songs(const input_entry&)>;

// What the inputs hold that their turn has not come for: records not yet taken, and songs whose
// finished files wait to be told, with their songs' bytes.
struct pool_holdings {
    size_t items = 0;
    size_t files = 0;
    uint64_t bytes = 0;
};

// A worker waiting for room for what it would hand over: woken alone, once that fits.
struct room_wait {
    std::condition_variable wake;
    bool waiting = false;
    size_t input = 0;
    pool_holdings wants;
};

struct input_pool {
    input_context context_of;
    // The inputs given and not yet told, from input `first` on, and their states: an input's
    // stay where they are until it is told.
    std::deque<input_entry> inputs;
    std::deque<pooled_input> states;
    size_t first = 0;
    bool all_known = false;                     // no more inputs come
    std::deque<input_passed_over> passed_over;  // met and not yet told, in order
    std::condition_variable for_feeder;         // the feeder waits for room
    bool feeder_waits = false;
    bool caller_waits_for_feed = false;

    std::mutex mutex;
    // Separate waits, so that nobody is woken for what is not theirs: the caller waits for an
    // input's records, workers for an input to start, and each worker for room of its own.
    std::condition_variable for_caller;
    std::condition_variable for_workers;
    std::unique_ptr<room_wait[]> rooms;  // one per worker
    size_t room_count = 0;
    std::unique_ptr<room_wait*[]> woken;  // the rooms the run's thread is about to wake
    size_t woken_count = 0;
    size_t waiting_to_start = 0;  // workers waiting for an input to start
    size_t workers_left = 0;      // workers that touch the pool no more (with park_when_done)
    size_t waiting_for_room = 0;  // workers waiting in `rooms`
    pool_holdings held;           // by every input, the head's included
    size_t files_ahead = 0;       // the budget of files, less what the workers make uncounted
    size_t workers_running = 0;   // workers started and not gone for lack of memory
    bool workers_gone = false;    // every worker left for lack of memory: the run's thread scans
    // The input the caller waits for: only news of it wakes the caller, not every worker's news
    // of the inputs it scans ahead.
    size_t caller_waits_for = no_input;
    size_t next_to_start = 0;
    std::atomic<size_t> head{0};  // the input being told
    size_t ahead = 0;             // inputs a worker may start ahead of the head
    bool stopping = false;
    bool caller_spins = false;  // a processor is free for the run's thread to wait on
    // Set before the pool starts, where the process ends soon after the run: a worker with no
    // input left waits for that end, and is let go rather than joined (`stop_input_pool`).
    bool park_when_done = false;
    // With --dedupe: the songs hashed ahead, which the workers write by; set before the pool
    // starts. The pool's stop lets its waits go.
    dedupe_ledger* ledger = nullptr;
    std::vector<std::thread> threads;
};

// Starts up to `workers` threads on `inputs` (fewer when the system refuses more; with none
// the caller scans every input itself).
void start_input_pool(input_pool& pool, const std::vector<input_entry>& inputs,
                      input_context context_of, unsigned workers);

// Starts the threads with no inputs yet: a feeder thread gives them as they are met (a walk,
// a list), waiting while the pool holds a few thousand not yet told, and ends them. Either
// returns false once the pool stops.
void start_input_pool(input_pool& pool, input_context context_of, unsigned workers);
bool feed_pooled_input(input_pool& pool, input_entry&& input);
bool feed_passed_over(input_pool& pool, std::vector<input_passed_over>& names);  // emptied
void end_pooled_inputs(input_pool& pool);

// For the caller, which tells input `index` next: waits until the names passed over before it
// are met (`names`), or it is (`input`, which stays valid until it is told), or no more come.
enum class feed_next { names, input, end };
// Whether `next_pooled_input` would wait now.
bool pooled_feed_waits(input_pool& pool, size_t index);
feed_next next_pooled_input(input_pool& pool, size_t index, std::vector<input_passed_over>& names,
                            const input_entry*& input);

// How many inputs the pool was given so far.
size_t pooled_inputs_known(input_pool& pool);

// The state of input `index`, not yet told; valid until it is.
pooled_input& pooled_state(input_pool& pool, size_t index);

// Takes everything input `index` gave so far into `items` (emptied first), waiting for something;
// false when there is nothing left, and `end` then tells how the input ended.
bool take_pooled_items(input_pool& pool, size_t index, std::vector<pooled_item>& items,
                       pooled_end& end);

// The caller has told `item`, a song of input `index` that held files, or all of input `index`
// (the next input is the head from then on).
void pooled_song_told(input_pool& pool, size_t index, const pooled_item& item);
void pooled_input_told(input_pool& pool, size_t index);

// Stops the workers and joins them, or with park_when_done lets them go once they have left
// the pool; what was not told is dropped, its files removed.
void stop_input_pool(input_pool& pool);
