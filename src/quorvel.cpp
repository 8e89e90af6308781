// quorvel: finds HMP songs inside any file (a game archive, a disk image) and copies each
// complete song into a file of its own.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "actions/output_file.h"
#include "actions/output_folder.h"
#include "actions/render.h"
#include "cli/command_line.h"
#include "console/messages.h"
#include "console/progress.h"
#include "directories/archive_directory.h"
#include "inputs/input_stream.h"
#include "inputs/inputs.h"
#include "naming/song_names.h"
#include "platform/platform.h"
#include "report/report_json.h"
#include "report/report_text.h"
#include "scan/input_pool.h"
#include "scan/scan_input.h"
#include "settings/run_jobs.h"

namespace {

constexpr const char* version_line = "Quorvel version 1.0";
constexpr const char* licence_line =
    "Licence: MIT (free to use, copy, change and share; no warranty); see the LICENSE file";
constexpr const char* credit_line =
    "Written by the Quorvel maintainers (maintainers@users.noreply.c-seed-88372aee.example)";
constexpr const char* usage_line = "Usage: quorvel <file> [minsize]\n";
constexpr const char* option_usage_line = "Usage: quorvel [options] <file> [minsize]\n";
constexpr const char* try_line = "Try 'quorvel --help' for more information.\n";

void print_banner() {
    std::printf("\n%s\n%s\n\n", version_line, credit_line);
}

void print_help() {
    print_banner();
    std::printf(
        "Usage: quorvel [options] <file> [minsize]\n"
        "       quorvel -r [options] <file or folder>...\n"
        "Finds the HMP and HMI songs in <file> and writes each complete song of at least\n"
        "minsize bytes to a numbered file of its own (.hmp or .hmi). Without any option,\n"
        "HMP songs alone are found, as always.\n"
        "\n"
        "  -l, --list            report the songs that would be written; write nothing\n"
        "  -o, --output-dir DIR  write the songs into DIR (created when a song is written)\n"
        "  -w, --whole           also copy the branch data after each song's last track\n"
        "  -m, --midi            also write each song as a Standard MIDI File (.mid)\n"
        "  -s, --min-size N      skip songs shorter than N bytes (decimal digits)\n"
        "  -n, --no-clobber      keep an existing file at a song's name\n"
        "  -v, --verbose         name every file written and every signature that gave no\n"
        "                        song, and end with a summary\n"
        "  -q, --quiet           no banner and no report lines; errors only\n"
        "  -t, --type LIST       find only these formats: hmp, hmi or hmp,hmi (the default)\n"
        "      --name PREFIX     name the songs PREFIX000.hmp, PREFIX001.hmi, ...\n"
        "      --numbered        number the songs of an archive whose directory names them\n"
        "      --json            one JSON record per song, error and run on standard output\n"
        "      --dedupe          write a song whose bytes were written before only once\n"
        "      --render FORMAT   also render each song to audio: wav, flac, ogg or opus\n"
        "      --soundfont FILE  the SoundFont to render with (default: the system's GM one)\n"
        "      --loops N         the song's loop sounds N times (default 2; 1: play once)\n"
        "      --fade SECONDS    then play on into the loop, fading out (default 8)\n"
        "      --device NAME     --midi and --render keep only the tracks of one sound card:\n"
        "                        fm, opl3, mpu401, gus, awe32, ... or all (the default)\n"
        "  -j, --jobs N          scan a large input with N threads (default: cores, at most 8)\n"
        "  -h, --help            show this help and exit\n"
        "  -V, --version         show the version and the licence and exit\n"
        "      --                end the options (for a file whose name begins with '-')\n"
        "After an option, a <file> of '-' is standard input (songs named stdin000.hmp, ...).\n"
        "The songs of a Descent HOG or a TekWar or Witchaven song bank are named as its\n"
        "directory names them, in a folder named after the archive: -o music DEMO.HOG\n"
        "writes music/DEMO.HOG/descent.hmp, ...\n"
        "\n"
        "Several files:\n"
        "  -r, --recursive       every operand is an input; folders are walked in sorted order\n"
        "  -L, --follow          also walk the symlinks to folders met in a walk\n"
        "      --files-from LIST\n"
        "                        read the inputs from LIST, one per line ('-': standard input)\n"
        "      --null            names in LIST end with a NUL byte (find -print0)\n"
        "  Each input's songs go into a folder of their own under the output folder (-o DIR,\n"
        "  else 'songs'), named by the input's path: -r -o out GAMES puts the songs of\n"
        "  GAMES/x/MUSIC.DAT into out/GAMES/x/MUSIC.DAT/MUSIC000.hmp, ... Each report line\n"
        "  begins with its input's path. An input that cannot be read is named with the\n"
        "  reason, the others are scanned, and the status is 1.\n");
}

// Opens the one input of a single-file run, or ends the run with the reason. `from_stdin`:
// the option form's `-`, standard input.
void open_single_input(input_stream& in, const std::string& path, bool explain, bool from_stdin) {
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

// With --json, an error that ends the run is also an "error" record, then the summary.
void record_failure(const std::string& subject, const std::string& message) {
    json_error(subject, message);
    // The input's record names what failed: the message's last line, without "quorvel: ".
    std::string reason = message.substr(message.rfind('\n') + 1);
    if (reason.compare(0, 9, "quorvel: ") == 0) reason.erase(0, 9);
    json_input_failed(reason);
    json_summary(1);
}

double seconds_since(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool summary_wanted(const run_plan& plan) {
    if (plan.quiet || plan.json) return false;
    return plan.verbose || plan.many_inputs() || stderr_is_terminal();
}

// The progress line's observer of a scan: counts every accepted song, clearing the line before
// its report line is printed, and the seconds of each song's audio as its written event is told.
void progress_observe(const scan_event& event) {
    if (event.kind == scan_event_kind::song_written && event.rendered_seconds) {
        progress_song_rendered(*event.rendered_seconds);
        return;
    }
    if (event.kind != scan_event_kind::song_accepted) return;
    progress_clear();
    progress_song_found();
}

int run_classic(const run_plan& plan) {
    input_stream in;
    const std::string& path = plan.operands.front();
    open_single_input(in, path, false, false);
    install_output_cleanup();
    progress_start(in.size, in.seekable);
    stream_on_refill(in, progress_update);
    input_songs songs;
    songs.settings = &plan.settings;
    songs.namer = make_song_namer(plan.settings, path);
    songs.observe = [](const scan_event& event) {
        progress_observe(event);
        report_text(event);
    };
    scan_input(in, songs);
    progress_clear();
    flush_stdout_or_fail();
    return 0;
}

// The observers of a scan in the option form: the progress line, the report lines or the JSON
// records (notes stay on standard error either way), and the summary's counts.
scan_observer option_form_observer(const run_plan& plan, const text_report& how,
                                   run_summary& summary) {
    return [&plan, &how, &summary](const scan_event& event) {
        progress_observe(event);
        if (!plan.json) {
            report_text_with(event, how);
        } else {
            // Standard error still says what the records say went wrong.
            if (event.kind == scan_event_kind::song_note ||
                event.kind == scan_event_kind::song_skipped) {
                report_text_with(event, how);
            }
            json_observe(event);
        }
        summary_observe(summary, event);
    };
}

// The songs this run wrote, for --dedupe: one run a process.
written_songs run_written;

// An input all of whose songs repeated songs written before leaves no empty place behind: its
// folder was made for files that --dedupe then did not put there. Only an empty folder goes.
void drop_empty_place(const std::string& folder, const run_summary& before,
                      const run_summary& after) {
    const bool all_repeated = after.files_written == before.files_written &&
                              after.songs_duplicate > before.songs_duplicate;
    if (!all_repeated || folder.empty()) return;
    remove_empty_place(folder);
}

int run_single(const run_plan& plan) {
    input_stream in;
    const std::string& path = plan.operands.front();
    const bool from_stdin = path == "-";
    if (plan.json) {
        json_start(plan.settings);
        json_input(path);
        on_failure(record_failure);
    }
    open_single_input(in, path, true, from_stdin);
    install_output_cleanup();
    progress_start(in.size, in.seekable);
    stream_on_refill(in, progress_update);
    // Songs from standard input are named as if the input were called "stdin".
    const std::string naming = from_stdin ? "stdin" : path;
    text_report how;
    how.input = path;
    how.verbose = plan.verbose;
    how.quiet = plan.quiet;
    run_summary summary;
    summary.inputs_scanned = 1;
    input_songs songs;
    songs.settings = &plan.settings;
    songs.namer = make_song_namer(plan.settings, naming);
    tell_directory_refused(plan, path, read_song_names(songs, in, naming));
    songs.observe = option_form_observer(plan, how, summary);
    songs.written = &run_written;
    const auto started = std::chrono::steady_clock::now();
    scan_input(in, songs);
    tell_directory_end(plan, path, end_song_names(songs, in));
    drop_empty_place(songs.namer.folder, run_summary{}, summary);
    progress_clear();
    if (plan.json) {
        json_input_scanned(stream_tell(in), seconds_since(started));
        json_summary(0);
    }
    flush_stdout_or_fail();
    if (summary_wanted(plan)) {
        print_summary(summary, plan.settings.list_only, plan.settings.output_dir);
    }
    return 0;
}

// Why an input could not be opened, as its line on standard error says it.
std::string open_failure(input_error error) {
    switch (error) {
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

// An input of a run over several files that could not be opened or read: told, and the run
// goes on with the next.
void tell_input_failure(const run_plan& plan, const std::string& path, const std::string& reason) {
    warn_about(path, "%s", reason.c_str());
    if (plan.json) {
        json_error(path, "quorvel: " + path + ": " + reason);
        json_input_failed(reason);
    }
}

text_report report_of(const run_plan& plan, const input_entry& input) {
    text_report how;
    how.input = input.path;
    how.prefix = shown_on_stdout(input.path) + ": ";
    how.verbose = plan.verbose;
    how.quiet = plan.quiet;
    return how;
}

// Scans one input of a run over several files into `in`, whose buffer serves input after input;
// false when it could not be opened or read.
bool scan_one_of_many(const run_plan& plan, const std::string& output_dir,
                      const input_index& run_inputs, const input_entry& input, size_t index,
                      size_t count, run_summary& summary, input_stream& in) {
    if (plan.json) json_input(input.path);
    const bool from_stdin = input.path == "-";
    const std::string failed = open_failure(from_stdin ? open_standard_input(in, "standard input")
                                                       : open_input(in, input.path));
    if (!failed.empty()) {
        tell_input_failure(plan, input.path, failed);
        return false;
    }
    in.failures_recoverable = true;
    progress_start_input(index, count, input.path, in.size, in.seekable);
    stream_on_refill(in, progress_update);
    const text_report how = report_of(plan, input);
    bool scanned = true;
    input_songs songs;
    songs.settings = &plan.settings;
    const std::string naming = from_stdin ? "stdin" : input.path;
    songs.namer = make_song_namer(plan.settings, naming, output_dir, input.place_below);
    tell_directory_refused(plan, input.path, read_song_names(songs, in, naming));
    songs.observe = option_form_observer(plan, how, summary);
    songs.run_inputs = &run_inputs;
    songs.written = &run_written;
    const auto started = std::chrono::steady_clock::now();
    const run_summary before = summary;
    try {
        scan_input(in, songs);
        tell_directory_end(plan, input.path, end_song_names(songs, in));
        drop_empty_place(songs.namer.folder, before, summary);
    } catch (const input_failure& failure) {
        tell_input_failure(plan, failure.path, failure.reason);
        scanned = false;
    }
    if (plan.json) json_input_scanned(stream_tell(in), seconds_since(started));
    close_input(in);
    return scanned;
}

// Tells input `index` of a run whose inputs a pool of workers scans ahead, as
// `scan_one_of_many` would have told it; false when it could not be opened or read.
bool tell_pooled_input(const run_plan& plan, const std::string& output_dir,
                       const input_index& run_inputs, input_pool& pool, const input_entry& input,
                       size_t index, size_t count, run_summary& summary, input_stream& in) {
    std::vector<pooled_item> items;
    pooled_end end = pooled_end::scanned;
    bool have_items = take_pooled_items(pool, index, items, end);
    if (!have_items && end == pooled_end::left_to_caller) {
        return scan_one_of_many(plan, output_dir, run_inputs, input, index + 1, count, summary, in);
    }
    if (plan.json) json_input(input.path);
    if (!have_items && end == pooled_end::open_failed) {
        tell_input_failure(plan, input.path, pool.states[index].reason);
        return false;
    }
    tell_directory_refused(plan, input.path, pool.states[index].directory_refused);
    progress_start_input(index + 1, count, input.path, pool.states[index].size, true);
    const text_report how = report_of(plan, input);
    const run_summary before = summary;
    input_songs telling;
    telling.settings = &plan.settings;
    telling.observe = option_form_observer(plan, how, summary);
    telling.written = &run_written;
    for (; have_items; have_items = take_pooled_items(pool, index, items, end)) {
        for (pooled_item& item : items) {
            if (!item.is_song) {
                telling.observe(item.event);
                continue;
            }
            const bool told = tell_song(telling, item.work);
            if (item.holds_files) pooled_song_told(pool, index);
            if (told) continue;
            const scan_failure failure = item.work.failure;
            if (is_input_failure(failure)) {
                tell_input_failure(plan, input.path, input_failure_reason(failure));
                return false;
            }
            stop_input_pool(pool);
            fail_on(failure, plan.settings.explain_errors);
        }
    }
    if (end == pooled_end::input_failed) {
        tell_input_failure(plan, pool.states[index].failed_path, pool.states[index].reason);
        return false;
    }
    drop_empty_place(input.place, before, summary);
    if (plan.json) json_input_scanned(pool.states[index].size, pool.states[index].seconds);
    return true;
}

// Ends the run, before anything is written, when two inputs' songs would meet: both in one
// place, or one's place where the other writes a song.
void check_places(const run_plan& plan, const std::string& output_dir,
                  const std::vector<input_entry>& inputs) {
    const shared_place shared = find_shared_place(inputs);
    if (shared.first != nullptr) {
        fail("quorvel: %s and %s would both put their songs into %s; nothing written\n",
             shown_on_stderr(shared.first->path).c_str(),
             shown_on_stderr(shared.second->path).c_str(),
             shown_on_stderr(shared.first->place).c_str());
    }
    std::map<std::string, const input_entry*> by_place;
    for (const input_entry& input : inputs) by_place.emplace(input.place_below, &input);
    const audio_format rendered = plan.settings.render.format;
    const char* audio = rendered == audio_format::none ? nullptr : audio_extension(rendered);
    for (const input_entry& input : inputs) {
        // Each folder above the input's place, and the name the place takes inside it.
        const std::string& below = input.place_below;
        for (size_t cut = below.find_first_of(path_separators); cut != std::string::npos;
             cut = below.find_first_of(path_separators, cut + 1)) {
            const auto above = by_place.find(below.substr(0, cut));
            if (above == by_place.end()) continue;
            const std::string part =
                below.substr(cut + 1, below.find_first_of(path_separators, cut + 1) - cut - 1);
            const input_entry& writer = *above->second;
            song_namer namer =
                make_song_namer(plan.settings, writer.path, output_dir, writer.place_below);
            input_stream in;
            // Only a regular file is read ahead of its turn: a FIFO would wait for its writer.
            if (plan.settings.read_directories && writer.regular && writer.path != "-" &&
                open_input(in, writer.path) == input_error::none) {
                if (in.seekable) {
                    use_directory(namer, plan.settings, writer.path,
                                  read_file_directory(in.fd, in.size));
                }
                close_input(in);
            }
            if (names_a_song(namer, part, audio)) {
                fail("quorvel: %s names a song %s, where %s puts its songs; nothing written\n",
                     shown_on_stderr(writer.path).c_str(),
                     shown_on_stderr(join_path(writer.place, part)).c_str(),
                     shown_on_stderr(input.path).c_str());
            }
        }
    }
}

int run_many(const run_plan& plan) {
    const std::string output_dir = many_inputs_output_dir(plan);
    const input_collection collection = collect_inputs(plan, output_dir);
    if (!plan.settings.list_only) check_places(plan, output_dir, collection.inputs);
    if (plan.json) {
        json_start(plan.settings);
        on_failure(record_failure);
    }
    install_output_cleanup();
    run_summary summary;
    summary.inputs_failed = static_cast<uint64_t>(collection.failures);
    const size_t count = collection.inputs.size();
    // With one job, or one input, the inputs are scanned one after the other on this thread.
    const unsigned jobs = run_jobs(plan.settings);
    const input_index run_inputs = index_inputs(collection);
    input_pool pool;
    if (jobs > 1 && count > 1) {
        pool.park_when_done = true;  // the process ends after the run
        start_input_pool(pool, collection.inputs, run_inputs, plan.settings, output_dir, jobs);
    }
    // The names that gave no input are accounted for where they were met.
    size_t passed = 0;
    const auto account_passed_over = [&](size_t before) {
        for (; passed < collection.passed_over.size() &&
               collection.passed_over[passed].before <= before;
             ++passed) {
            const input_passed_over& name = collection.passed_over[passed];
            if (plan.json) json_passed_over(name.path, name.failed, name.reason);
        }
    };
    input_stream in;  // the inputs this thread scans share its buffer: a new one costs page faults
    for (size_t i = 0; i < count; ++i) {
        account_passed_over(i);
        const input_entry& input = collection.inputs[i];
        const bool scanned =
            pool.threads.empty()
                ? scan_one_of_many(plan, output_dir, run_inputs, input, i + 1, count, summary, in)
                : tell_pooled_input(plan, output_dir, run_inputs, pool, input, i, count, summary,
                                    in);
        if (!pool.threads.empty()) pooled_input_told(pool, i);
        ++(scanned ? summary.inputs_scanned : summary.inputs_failed);
    }
    account_passed_over(count);
    stop_input_pool(pool);
    progress_clear();
    const int status = summary.inputs_failed > 0 ? 1 : 0;
    if (plan.json) json_summary(status);
    flush_stdout_or_fail();
    if (summary_wanted(plan)) print_summary(summary, plan.settings.list_only, output_dir);
    return status;
}

int run(int argc, char** argv) {
    std::vector<std::string> arguments = program_arguments(argc, argv);  // UTF-8
    std::vector<char*> argument_pointers;
    argument_pointers.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) argument_pointers.push_back(argument.data());
    argument_pointers.push_back(nullptr);
    const run_plan plan =
        parse_command_line(static_cast<int>(arguments.size()), argument_pointers.data());
    if (plan.action == command_action::help) {
        print_help();
        flush_stdout_or_fail();
        return 0;
    }
    if (plan.action == command_action::version) {
        std::printf("%s\n%s\n", version_line, licence_line);
        flush_stdout_or_fail();
        return 0;
    }

    const bool classic = plan.form == command_form::classic;
    // A usage error of the option form is told alone, whatever else the command line held:
    // no banner, the option form's usage line and the hint.
    if (plan.action == command_action::usage_error && !classic) {
        if (plan.error.empty()) fail("%s%s", option_usage_line, try_line);
        fail("quorvel: %s\n%s%s", plan.error.c_str(), option_usage_line, try_line);
    }
    if (!plan.quiet && !plan.json) print_banner();
    if (plan.action == command_action::usage_error) {
        if (plan.error.empty()) fail("%s", usage_line);
        fail("quorvel: %s\n%s", plan.error.c_str(), usage_line);
    }
    if (classic) {
        if (plan.operands.empty()) fail("%s", usage_line);
        return run_classic(plan);
    }
    if (plan.settings.render.format != audio_format::none && !plan.settings.list_only) {
        std::string error;
        if (!start_rendering(plan.settings.render, error)) fail("quorvel: %s\n", error.c_str());
        progress_count_rendering();
    }
    return plan.many_inputs() ? run_many(plan) : run_single(plan);
}

}  // namespace

int main(int argc, char** argv) {
    // Memory runs out only on a hostile input or a tiny limit: said, never an abort.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fail("quorvel: not enough memory\n");
    }
}
