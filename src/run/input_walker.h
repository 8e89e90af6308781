#pragma once

// The walk or list of a run over several files, read on a thread of its own. A run that writes
// gathers its first names before anything is written, so that their places are checked together
// and a clash among them leaves nothing written; a list that ends within them is the whole
// collection, as if gathered at once. Past them, and from the first name in a listing run, each
// input goes to the pool as it is met, in bounded memory however long the list: a run that
// writes checks each one's place against the places before it (`refuse`), and passes over an
// input whose songs would meet another's, with the reason.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "inputs/inputs.h"
#include "scan/input_pool.h"
#include "settings/run_settings.h"

// Names a run that writes gathers before it writes anything: inputs and names passed over.
constexpr size_t names_gathered_first = 4096;

struct input_walker {
    const run_plan* plan = nullptr;
    std::string output_dir;
    size_t gather_bound = 0;  // names gathered before the pool is fed; 0: none

    std::mutex mutex;
    std::condition_variable changed;
    input_collection gathered;    // the first names, in their order (`before` set)
    bool gathered_done = false;   // `gathered_bound` names met, or the walk ended first
    bool gathered_whole = false;  // the walk ended within them: no thread walks on
    input_pool* pool = nullptr;   // given once the pool starts
    bool stopping = false;        // the run ends without the rest
    bool out_of_memory = false;   // the walk ran out of memory: the inputs met are told
    // Why an input met past the names gathered is not scanned, or "" to scan it.
    std::function<std::string(const input_entry&)> refuse;
    std::thread thread;

    input_walker() = default;
    input_walker(const input_walker&) = delete;
    input_walker& operator=(const input_walker&) = delete;
    ~input_walker();
};

// What a walk that ran out of memory was gathering, for its line: the list, or the folders.
std::string walk_subject(const run_plan& plan);

// Starts the walk of `plan` on its own thread, gathering up to `gather_bound` names first;
// false, with nothing started, where the system gives no thread.
bool start_input_walker(input_walker& walker, const run_plan& plan, const std::string& output_dir,
                        size_t gather_bound);

// Waits until the names gathered first are met, or the walk ended within them.
void wait_for_gathered(input_walker& walker);

// Gives the walk the pool: the inputs gathered first go to it (their names passed over without
// their lines, told already), then every input met, until the walk ends the pool's inputs.
void feed_pool_from_walker(input_walker& walker, input_pool& pool);

// Ends the walk (where it waits to be given the pool) and joins its thread.
void stop_input_walker(input_walker& walker);
void join_input_walker(input_walker& walker);
