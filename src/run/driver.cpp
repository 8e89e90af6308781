#include "run/driver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "actions/output_file.h"
#include "actions/render.h"
#include "actions/render_queue.h"
#include "actions/sha256.h"
#include "actions/song_actions.h"
#include "console/messages.h"
#include "console/progress.h"
#include "inputs/input_stream.h"
#include "layouts/dxa_pack.h"
#include "report/run_report.h"
#include "run/input_walker.h"
#include "run/places.h"
#include "scan/input_pool.h"
#include "scan/scan_input.h"
#include "settings/run_jobs.h"

namespace {

// What one run holds from input to input.
struct run_state {
    const run_plan& plan;
    const place_plan& places;
    run_report& report;
    written_songs written;  // for --dedupe
    dedupe_ledger ledger;   // for --dedupe, where workers write songs ahead of their turn
    input_stream in;  // the inputs this thread scans share its buffer: a new one costs page faults
    input_pool pool;  // with workers when the run scans inputs ahead
    dxa_pack dxa;     // --layout dxx-rebirth: the songs of the input being told
};

// The run whose records a failure that ends the process completes (--json).
run_report* failing_report = nullptr;

void record_failure(const std::string& subject, const std::string& message) {
    if (failing_report != nullptr) report_run_failed(*failing_report, subject, message);
}

// Lets go of the run's reports when the run returns or unwinds (memory that runs out reaches
// main, whose failure must not write records the run has taken with it).
struct failing_report_scope {
    explicit failing_report_scope(run_report& report) { failing_report = &report; }
    ~failing_report_scope() { failing_report = nullptr; }
    failing_report_scope(const failing_report_scope&) = delete;
    failing_report_scope& operator=(const failing_report_scope&) = delete;
};

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// With -v: an archive whose directory is damaged or foreign has its songs numbered, said so.
void tell_directory_refused(const run_plan& plan, const std::string& path,
                            const std::string& reason) {
    if (plan.verbose && !reason.empty()) {
        warn_about(path, "%s; the songs are numbered", reason.c_str());
    }
}

// With -v: a HOG followed through a stream whose walk did not end at the stream's end.
void tell_directory_end(const run_plan& plan, const std::string& path, const std::string& reason) {
    if (plan.verbose && !reason.empty()) warn_about(path, "%s", reason.c_str());
}

// The progress line's observer of a scan: counts every accepted song, clearing the line before
// its report line is printed, and the seconds of each song's audio as its written event is told.
void progress_observe(const scan_event& event) {
    if (event.kind == scan_event_kind::song_written) {
        progress_song_rendered(event.rendered_seconds.value_or(0));
        return;
    }
    if (event.kind != scan_event_kind::song_accepted) return;
    progress_clear();
    progress_song_found();
}

// What a scan of `input` needs wherever it runs: the settings, the namer of its place, and the
// run's inputs, which no song may be written over. Reads only: the pool's workers call it.
input_songs context_of(const run_plan& plan, const place_plan& places, const input_entry& input) {
    input_songs songs;
    songs.settings = &plan.settings;
    songs.namer = place_namer(places, plan, input);
    if (places.several) songs.run_inputs = &places.run_inputs;
    return songs;
}

// The context of one input's songs as this thread tells them: the only place it is built.
input_songs songs_of(run_state& run, const input_entry& input, size_t index) {
    input_songs songs = context_of(run.plan, run.places, input);
    run_report& report = run.report;
    dxa_pack* dxa = run.plan.settings.layout == port_layout::dxx_rebirth ? &run.dxa : nullptr;
    const scan_settings& settings = run.plan.settings;
    songs.observe = [&report, dxa, &settings](const scan_event& event) {
        progress_observe(event);
        report_event(report, event);
        if (dxa != nullptr) gather_dxa_song(*dxa, settings, event);
    };
    if (!run.report.classic) songs.written = &run.written;
    if (run.pool.ledger != nullptr) {
        songs.ledger = run.pool.ledger;
        songs.input_order = index;
    }
    return songs;
}

// --layout dxx-rebirth: writes the add-on of the input's songs told, once they all are. A .dxa
// that cannot be written ends the run.
void finish_dxa(run_state& run, const std::string& input_path, const file_identity& input) {
    dxa_pack pack = std::move(run.dxa);
    run.dxa = {};
    if (pack.songs.empty()) return;
    const std::string name = dxa_name(pack, input_path);
    std::vector<std::string> notes;
    std::string error;
    progress_clear();
    if (!write_dxa(pack, name, run.plan.settings, input, notes, error)) {
        fail_about(name, "%s; no .dxa written", error.c_str());
    }
    for (const std::string& note : notes) warn_about(name, "%s", note.c_str());
    if (run.plan.verbose) {
        warn_about(name, "%llu song%s and dxx-r.sng",
                   static_cast<unsigned long long>(pack.songs.size()),
                   pack.songs.size() == 1 ? "" : "s");
    }
}

// Opens the one input of a single-file run, or ends the run with the reason.
void open_single_input(run_state& run, const input_entry& input) {
    const bool explain = !run.report.classic;
    const bool from_stdin = explain && input.path == "-";
    const std::string& path = input.path;
    input_stream& in = run.in;
    const input_error opened =
        from_stdin ? open_standard_input(in, "standard input") : open_input(in, path);
    switch (opened) {
        case input_error::none:
            return;
        case input_error::cannot_open:
            if (from_stdin)
                fail_about("standard input", "cannot be read: %s", std::strerror(errno));
            if (!explain) fail("Couldn't open file %s !\n", shown_on_stderr(path).c_str());
            fail("Couldn't open file %s !\nquorvel: %s: %s\n", shown_on_stderr(path).c_str(),
                 shown_on_stderr(path).c_str(), std::strerror(errno));
        case input_error::is_directory:
            fail_about(path, "is a directory, not a file (use -r to scan folders)");
        case input_error::is_terminal:
            fail_about(from_stdin ? "standard input" : path,
                       "is a terminal: pipe the input in, or name a file");
    }
}

// Why an input of a run over several files could not be opened, as its line says it; "" when
// it was.
std::string open_one_of_several(input_stream& in, const input_entry& input) {
    const input_error opened =
        input.path == "-" ? open_standard_input(in, "standard input") : open_input(in, input.path);
    switch (opened) {
        case input_error::none:
            break;
        case input_error::cannot_open:
            return std::strerror(errno);
        case input_error::is_directory:
            return "is a directory, not a file";
        case input_error::is_terminal:
            return "is a terminal: pipe the input in, or name a file";
    }
    return "";
}

// Scans input `index` of `count` on this thread; false when it could not be opened or read.
// A single input that cannot be opened ends the run.
bool scan_one(run_state& run, const input_entry& input, size_t index, size_t count) {
    input_stream& in = run.in;
    report_input_begins(run.report, input.path);
    if (!run.places.several) {
        open_single_input(run, input);
        install_output_cleanup();
        progress_start(in.size, in.seekable);
    } else {
        const std::string failed = open_one_of_several(in, input);
        if (!failed.empty()) {
            report_input_failed(run.report, input.path, failed);
            return false;
        }
        in.failures_recoverable = true;
        progress_start_input(index + 1, count, input.path, in.size, in.seekable);
    }
    stream_on_refill(in, progress_update);
    input_songs songs = songs_of(run, input, index);
    // The classic form numbers every song, as it always did: no archive directory is read.
    const bool directories = !run.report.classic;
    const std::string naming = naming_name(run.plan, input);
    if (directories)
        tell_directory_refused(run.plan, input.path, read_song_names(songs, in, naming));
    const auto started = std::chrono::steady_clock::now();
    const run_summary before = run.report.summary;
    bool scanned = true;
    try {
        scan_input(in, songs);
        if (directories) tell_directory_end(run.plan, input.path, end_song_names(songs, in));
        drop_empty_place(songs.namer.folder, before, run.report.summary);
        finish_dxa(run, input.path, in.identity);
    } catch (const input_failure& failure) {
        report_input_failed(run.report, failure.path, failure.reason);
        scanned = false;
    }
    if (!run.places.several) progress_clear();
    report_input_scanned(run.report, stream_tell(in), seconds_since(started));
    if (run.places.several) close_input(in);
    return scanned;
}

// Tells input `index`, which the pool's workers scan ahead, as `scan_one` would have told it;
// false when it could not be opened or read.
bool tell_pooled(run_state& run, const input_entry& input, size_t index, size_t count) {
    input_pool& pool = run.pool;
    std::vector<pooled_item> items;
    pooled_end end = pooled_end::scanned;
    bool have_items = take_pooled_items(pool, index, items, end);
    if (!have_items && end == pooled_end::left_to_caller) return scan_one(run, input, index, count);
    report_input_begins(run.report, input.path);
    const pooled_input& state = pooled_state(pool, index);
    if (!have_items && end == pooled_end::open_failed) {
        report_input_failed(run.report, input.path, state.reason);
        return false;
    }
    tell_directory_refused(run.plan, input.path, state.directory_refused);
    progress_start_input(index + 1, count, input.path, state.size, true);
    const run_summary before = run.report.summary;
    const input_songs telling = songs_of(run, input, index);
    for (; have_items; have_items = take_pooled_items(pool, index, items, end)) {
        for (pooled_item& item : items) {
            if (!item.is_song) {
                telling.observe(item.event);
                continue;
            }
            const bool told = tell_song(telling, item.work);
            if (item.holds_files) pooled_song_told(pool, index, item);
            if (told) continue;
            const scan_failure failure = item.work.failure;
            if (is_input_failure(failure)) {
                report_input_failed(run.report, input.path, input_failure_reason(failure));
                return false;
            }
            stop_input_pool(pool);
            fail_on(failure, run.plan.settings.explain_errors);
        }
    }
    if (end == pooled_end::input_failed) {
        report_input_failed(run.report, state.failed_path, state.reason);
        return false;
    }
    if (end == pooled_end::out_of_memory) {
        report_input_failed(run.report, input.path, "not enough memory");
        return false;
    }
    drop_empty_place(input.place, before, run.report.summary);
    finish_dxa(run, input.path, file_identity{});
    report_input_scanned(run.report, state.size, state.seconds);
    return true;
}

// Tells the names a streamed walk or list passed over, in their turn.
void tell_passed_over(run_state& run, const std::vector<input_passed_over>& names) {
    for (const input_passed_over& name : names) {
        progress_clear();
        if (name.ends_run) fail_about(name.path, "%s", name.line.c_str());
        if (!name.line.empty()) warn_about(name.path, "%s", name.line.c_str());
        if (!name.recorded) continue;
        report_passed_over(run.report, name.path, name.failed, name.reason);
        if (name.failed) ++run.report.summary.inputs_failed;
    }
}

// A run over inputs gathered as it goes: a thread walks and reads the list, giving the pool
// each input as it is met, and this thread tells them in their order. False, with nothing
// done, where no thread can be started for the walk.
bool stream_through_pool(run_state& run) {
    input_pool& pool = run.pool;
    const run_plan& plan = run.plan;
    const place_plan& places = run.places;
    input_walker own;
    input_walker* walker = places.walker.get();
    if (walker == nullptr) {
        if (!start_input_walker(own, plan, places.output_dir, 0)) return false;
        walker = &own;
    }
    pool.park_when_done = true;  // the process ends after the run
    // With one job, this thread scans every input, the walk going on beside it.
    const unsigned jobs = run_jobs(plan.settings);
    start_input_pool(
        pool,
        [&plan, &places](const input_entry& input) { return context_of(plan, places, input); },
        jobs > 1 ? jobs : 0);
    feed_pool_from_walker(*walker, pool);
    const bool pooled = !pool.threads.empty();
    std::vector<input_passed_over> names;
    const input_entry* input = nullptr;
    for (size_t i = 0;;) {
        // What was told reaches its reader before this thread waits for a slow list.
        if (pooled_feed_waits(pool, i)) std::fflush(stdout);
        const feed_next next = next_pooled_input(pool, i, names, input);
        if (next == feed_next::end) break;
        if (next == feed_next::names) {
            tell_passed_over(run, names);
            continue;
        }
        const size_t known = pooled_inputs_known(pool);
        const bool scanned =
            pooled ? tell_pooled(run, *input, i, known) : scan_one(run, *input, i, known);
        pooled_input_told(pool, i);
        if (pool.ledger != nullptr) dedupe_input_recorded(*pool.ledger, i);
        ++(scanned ? run.report.summary.inputs_scanned : run.report.summary.inputs_failed);
        ++i;
    }
    join_input_walker(*walker);
    stop_input_pool(pool);
    progress_clear();
    if (walker->out_of_memory) {
        fail_about(walk_subject(plan), "not enough memory to gather the inputs");
    }
    return true;
}

}  // namespace

int run_inputs(const run_plan& plan) {
    const bool classic = plan.form == command_form::classic;
    if (!classic && plan.settings.render.format != audio_format::none && !plan.settings.list_only) {
        std::string error;
        if (!start_rendering(plan.settings.render, error)) fail("quorvel: %s\n", error.c_str());
        if (!start_run_renders(render_jobs(plan.settings), error)) {
            fail("quorvel: %s\n", error.c_str());
        }
        progress_count_rendering();
    }
    const place_plan places = plan_places(plan);
    run_report report = make_run_report(plan, places.output_dir);
    const failing_report_scope records_failures(report);
    if (report.json) on_failure(record_failure);
    // The digest library is loaded here, not by the first worker to hash: a worker that could
    // not load it would end the run while others write.
    if (plan.settings.song_facts || plan.settings.dedupe) {
        std::string why;
        if (!sha256_prepare(why)) fail_about("sha256", "%s", why.c_str());
    }
    run_state run{plan, places, report, {}, {}, {}, {}, {}};
    // --dedupe over inputs scanned ahead: the workers hash each input before writing it.
    if (places.several && dedupe_decides_ahead(plan.settings)) run.pool.ledger = &run.ledger;
    // A run over several files makes its outputs safe before its first input; a single input
    // once it is open.
    if (places.several) install_output_cleanup();
    const auto end_run = [&] {
        const int status = report.summary.inputs_failed > 0 ? 1 : 0;
        if (classic) {
            flush_stdout_or_fail();
        } else {
            report_run_ends(report, status);
        }
        return status;
    };
    if (places.streams && stream_through_pool(run)) return end_run();
    const input_collection fallback =
        places.streams ? collect_inputs(plan, places.output_dir) : input_collection{};
    const input_collection& collection = places.streams ? fallback : places.collection;
    report.summary.inputs_failed += static_cast<uint64_t>(collection.failures);
    const size_t count = collection.inputs.size();
    // With one job, or one input, the inputs are scanned one after the other on this thread.
    if (places.several && count > 1 && run_jobs(plan.settings) > 1) {
        run.pool.park_when_done = true;  // the process ends after the run
        const auto context = [&plan, &places](const input_entry& input) {
            return context_of(plan, places, input);
        };
        start_input_pool(run.pool, collection.inputs, context, run_jobs(plan.settings));
    }
    const bool pooled = !run.pool.threads.empty();
    // The names that gave no input are accounted for where they were met.
    size_t passed = 0;
    const auto account_passed_over = [&](size_t before) {
        for (; passed < collection.passed_over.size() &&
               collection.passed_over[passed].before <= before;
             ++passed) {
            const input_passed_over& name = collection.passed_over[passed];
            report_passed_over(report, name.path, name.failed, name.reason);
        }
    };
    for (size_t i = 0; i < count; ++i) {
        account_passed_over(i);
        const input_entry& input = collection.inputs[i];
        const bool scanned =
            pooled ? tell_pooled(run, input, i, count) : scan_one(run, input, i, count);
        if (pooled) pooled_input_told(run.pool, i);
        if (run.pool.ledger != nullptr) dedupe_input_recorded(*run.pool.ledger, i);
        ++(scanned ? report.summary.inputs_scanned : report.summary.inputs_failed);
    }
    account_passed_over(count);
    stop_input_pool(run.pool);
    progress_clear();
    return end_run();
}
