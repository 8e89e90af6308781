#include "run/input_walker.h"

#include <new>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Waits, on the walk's thread, to be given the pool; false when the run ends first.
bool wait_for_pool(input_walker& walker) {
    std::unique_lock<std::mutex> lock(walker.mutex);
    walker.changed.wait(lock, [&] { return walker.stopping || walker.pool != nullptr; });
    return !walker.stopping;
}

// The gathered names and inputs, in their order, to the pool; their lines were told.
bool feed_gathered(input_walker& walker) {
    input_pool& pool = *walker.pool;
    std::vector<input_passed_over> names;
    size_t next_name = 0;
    const std::vector<input_passed_over>& passed = walker.gathered.passed_over;
    const auto names_before = [&](size_t before) {
        for (; next_name < passed.size() && passed[next_name].before <= before; ++next_name) {
            input_passed_over name = passed[next_name];
            name.line.clear();
            names.push_back(std::move(name));
        }
        return names.empty() || feed_passed_over(pool, names);
    };
    const std::vector<input_entry>& inputs = walker.gathered.inputs;
    for (size_t i = 0; i < inputs.size(); ++i) {
        input_entry input = inputs[i];
        if (!names_before(i) || !feed_pooled_input(pool, std::move(input))) return false;
    }
    return names_before(inputs.size());
}

void walk_on(input_walker& walker) {
    bool feeding = walker.gather_bound == 0;
    if (feeding && !wait_for_pool(walker)) return;
    size_t met = 0;
    // Names passed over go to the pool a batch at a time, before the next input: one wakeup of
    // the run's thread for each made a list of a million repeated names 2.5 times as slow to
    // read.
    std::vector<input_passed_over> names;
    const auto give_names = [&walker, &names] {
        return names.empty() || feed_passed_over(*walker.pool, names);
    };
    // After each name gathered: once they are all met, waits for the pool and feeds them.
    const auto gathered_one = [&]() -> bool {
        if (++met < walker.gather_bound) return true;
        {
            const std::lock_guard<std::mutex> lock(walker.mutex);
            walker.gathered_done = true;
        }
        walker.changed.notify_all();
        if (!wait_for_pool(walker) || !feed_gathered(walker)) return false;
        feeding = true;
        return true;
    };
    input_sink sink;
    sink.input = [&](input_entry&& input) {
        if (!feeding) {
            walker.gathered.inputs.push_back(std::move(input));
            return gathered_one();
        }
        const std::string why = walker.refuse ? walker.refuse(input) : std::string();
        if (!why.empty()) {
            input_passed_over name;
            name.path = input.path;
            name.failed = true;
            name.reason = why;
            name.line = why;
            names.push_back(std::move(name));
            return names.size() < 64 || give_names();
        }
        return give_names() && feed_pooled_input(*walker.pool, std::move(input));
    };
    sink.passed_over = [&](input_passed_over&& name) {
        if (!feeding) {
            walker.gathered.passed_over.push_back(std::move(name));
            return gathered_one();
        }
        names.push_back(std::move(name));
        return names.size() < 64 || give_names();
    };
    sink.inside_output = [&](input_entry&& input) {
        if (!feeding) walker.gathered.inside_output.push_back(std::move(input));
    };
    stream_inputs(*walker.plan, walker.output_dir, sink);
    if (feeding) {
        give_names();
        end_pooled_inputs(*walker.pool);
        return;
    }
    // The walk ended within the names gathered: they are the whole collection.
    {
        const std::lock_guard<std::mutex> lock(walker.mutex);
        walker.gathered_done = true;
        walker.gathered_whole = true;
    }
    walker.changed.notify_all();
}

void walk(input_walker& walker) {
    try {
        walk_on(walker);
    } catch (const std::bad_alloc&) {
        // Told by the run's thread: before anything is written where the names gathered first
        // are not all met, else once the inputs given to the pool are told.
        {
            const std::lock_guard<std::mutex> lock(walker.mutex);
            walker.out_of_memory = true;
            walker.gathered_done = true;
            walker.gathered_whole = false;
        }
        walker.changed.notify_all();
        if (wait_for_pool(walker)) end_pooled_inputs(*walker.pool);
    }
}

}  // namespace

std::string walk_subject(const run_plan& plan) {
    const std::string& list = plan.files_from;
    return list.empty() ? "the folders walked" : list == "-" ? "standard input" : list;
}

bool start_input_walker(input_walker& walker, const run_plan& plan, const std::string& output_dir,
                        size_t gather_bound) {
    walker.plan = &plan;
    walker.output_dir = output_dir;
    walker.gather_bound = gather_bound;
    try {
        walker.thread = std::thread([&walker] { walk(walker); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void wait_for_gathered(input_walker& walker) {
    std::unique_lock<std::mutex> lock(walker.mutex);
    walker.changed.wait(lock, [&] { return walker.gathered_done; });
}

void feed_pool_from_walker(input_walker& walker, input_pool& pool) {
    {
        const std::lock_guard<std::mutex> lock(walker.mutex);
        walker.pool = &pool;
    }
    walker.changed.notify_all();
}

void stop_input_walker(input_walker& walker) {
    {
        const std::lock_guard<std::mutex> lock(walker.mutex);
        walker.stopping = true;
    }
    walker.changed.notify_all();
    join_input_walker(walker);
}

void join_input_walker(input_walker& walker) {
    if (walker.thread.joinable()) walker.thread.join();
}

input_walker::~input_walker() {
    // Only a run that unwinds, about to end the process, leaves the walk running here.
    if (thread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.detach();
    }
}
