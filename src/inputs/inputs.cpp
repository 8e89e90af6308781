#include "inputs/inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "console/messages.h"
#include "platform/platform.h"
#include "settings/run_jobs.h"

namespace {

// One key per file: a block device by the device it stands for, anything else by its inode.
using file_key = std::tuple<bool, uint64_t, uint64_t>;

file_key key_of(const file_identity& id) {
    if (id.special_device != 0) return {true, id.special_device, 0};
    return {false, id.device, id.inode};
}

struct walk_state {
    explicit walk_state(const run_plan& p) : plan(p) {}
    const run_plan& plan;
    bool has_output_folder = false;
    file_identity output_folder;
    std::set<file_key> folders_walked;
    std::map<std::string, bool> folder_inside_output;  // by canonical folder: lies in it
    bool stdin_added = false;
    bool reading_list = false;  // the names come from the --files-from list
    std::set<file_key> files_seen;
    input_collection result;
    // When set, each input and passed-over name goes there as it is met, not into `result`.
    const input_sink* sink = nullptr;
    std::string output_dir;
    size_t inputs_found = 0;
};

// Thrown where the sink ends the gathering.
struct gathering_ended {};

void pass_over(walk_state& state, input_passed_over name) {
    name.before = state.inputs_found;
    if (state.sink == nullptr) {
        state.result.passed_over.push_back(std::move(name));
        return;
    }
    if (!state.sink->passed_over(std::move(name))) throw gathering_ended{};
}

void add_input(walk_state& state, input_entry input);

std::string join(const std::string& folder, const std::string& name) {
    return join_path(folder, name);
}

input_passed_over passed_over_name(const std::string& path, bool failed,
                                   const std::string& reason) {
    input_passed_over name;
    name.path = path;
    name.failed = failed;
    name.reason = reason;
    return name;
}

// Tells `line` about `path` on standard error, now or through the sink in its turn.
void tell(walk_state& state, const std::string& path, const std::string& line, bool recorded,
          input_passed_over name) {
    if (state.sink == nullptr) {
        if (!line.empty()) warn_about(path, "%s", line.c_str());
        if (recorded) pass_over(state, std::move(name));
        return;
    }
    name.path = path;
    name.line = line;
    name.recorded = recorded;
    pass_over(state, std::move(name));
}

void note(walk_state& state, const std::string& path, const char* what) {
    std::string reason = what;
    const std::string skipped = "skipped: ";
    if (reason.compare(0, skipped.size(), skipped) == 0) reason.erase(0, skipped.size());
    tell(state, path, state.plan.quiet ? "" : what, true, passed_over_name(path, false, reason));
}

void note_if_verbose(walk_state& state, const std::string& path, const char* what) {
    if (state.plan.verbose) tell(state, path, what, false, {});
}

void failed(walk_state& state, const std::string& path, const std::string& reason) {
    ++state.result.failures;
    tell(state, path, reason, true, passed_over_name(path, true, reason));
}

// Ends the run, about the list `name`: at once, or through the sink in its turn.
[[noreturn]] void list_fails(walk_state& state, const std::string& name, const std::string& line) {
    if (state.sink == nullptr) fail_about(name, "%s", line.c_str());
    input_passed_over end;
    end.path = name;
    end.line = line;
    end.recorded = false;
    end.ends_run = true;
    pass_over(state, std::move(end));
    throw gathering_ended{};
}

// What the walk already found at `path`: its status, or the errno it met.
struct known_status {
    const file_status* status = nullptr;
    int error = 0;
};
void add_path(walk_state& state, const std::string& path, bool typed, known_status known = {});

// Whether the folder `folder` (canonical) is the output folder or lies inside it.
bool folder_in_output(walk_state& state, const std::filesystem::path& folder) {
    const std::string key = folder.u8string();
    const auto known = state.folder_inside_output.find(key);
    if (known != state.folder_inside_output.end()) return known->second;
    file_status st;
    bool inside = status_of(key, st) && same_file(st.identity, state.output_folder);
    if (!inside && folder.has_parent_path() && folder.parent_path() != folder) {
        inside = folder_in_output(state, folder.parent_path());
    }
    state.folder_inside_output.emplace(key, inside);
    return inside;
}

// Whether the output folder is there. A run that writes while its walk or list streams makes
// the folder as the walk goes on: until it is found, each asks again.
bool find_output_folder(walk_state& state) {
    if (!state.has_output_folder && state.sink != nullptr && !state.plan.settings.list_only) {
        file_status st;
        if (status_of(state.output_dir, st) && st.kind == file_kind::directory) {
            state.has_output_folder = true;
            state.output_folder = st.identity;
            state.folder_inside_output.clear();  // judged while there was none
        }
    }
    return state.has_output_folder;
}

// Whether the file `path`, named by the user, lies inside the output folder: its songs' names
// could be one of them, and a run must never write over an input.
bool inside_output_folder(walk_state& state, const std::string& path) {
    if (!find_output_folder(state)) return false;
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::canonical(std::filesystem::u8path(path), error).parent_path();
    return !error && folder_in_output(state, folder);
}

// The link statuses of a folder's entries. A large folder's are asked for on the run's threads:
// one thread took 2.7 ms of the 6 ms walk of a folder of 2,000 files, each waiting on the
// system in turn.
void link_statuses(const std::string& folder, const std::vector<std::string>& names,
                   unsigned threads, std::vector<file_status>& statuses, std::vector<int>& errors) {
    constexpr size_t names_per_thread = 256;
    if (threads > names.size() / names_per_thread) {
        threads = static_cast<unsigned>(names.size() / names_per_thread);
    }
    std::vector<std::thread> helpers;
    size_t from = 0;
    for (unsigned t = 1; t < threads; ++t) {
        const size_t to = names.size() * t / threads;
        try {
            helpers.emplace_back(
                [&, from, to] { link_statuses_in(folder, names, from, to, statuses, errors); });
        } catch (const std::exception&) {
            break;  // the system gives no more threads: this one does the rest
        }
        from = to;
    }
    link_statuses_in(folder, names, from, names.size(), statuses, errors);
    for (std::thread& helper : helpers) helper.join();
}

void walk_folder(walk_state& state, const std::string& folder) {
    std::vector<std::string> names;
    if (!list_folder(folder, names)) {
        failed(state, folder, std::strerror(errno));
        return;
    }
    // Byte order, whatever the locale: the same tree gives the same order everywhere.
    std::sort(names.begin(), names.end());
    std::vector<file_status> statuses(names.size());
    std::vector<int> errors(names.size());
    link_statuses(folder, names, run_jobs(state.plan.settings), statuses, errors);
    for (size_t i = 0; i < names.size(); ++i) {
        add_path(state, join(folder, names[i]), false, {&statuses[i], errors[i]});
    }
}

// Adds the input at `path`: a file or block device, or with -r a folder's contents. `typed`:
// the user named it (an operand or list entry), so a symlink there is followed.
void add_path(walk_state& state, const std::string& path, bool typed, known_status known) {
    if (typed && path == "-") {
        // Standard input, scanned once in its turn, however often it is named.
        if (!state.stdin_added) add_input(state, {path, "", "", {}, false});
        state.stdin_added = true;
        return;
    }
    file_status st;
    if (known.status != nullptr) {
        if (known.error != 0) {
            failed(state, path, std::strerror(known.error));
            return;
        }
        st = *known.status;
    } else if (!link_status_of(path, st)) {
        failed(state, path, std::strerror(errno));
        return;
    }
    if (st.kind == file_kind::symlink) {
        file_status target;
        if (!status_of(path, target)) {
            const std::string why = std::string("skipped: a symbolic link that leads nowhere (") +
                                    std::strerror(errno) + ")";
            if (typed) {
                failed(state, path, std::strerror(errno));
            } else {
                note(state, path, why.c_str());
            }
            return;
        }
        if (target.kind == file_kind::directory && !typed && !state.plan.follow_links) {
            note(state, path,
                 "skipped: a symbolic link to a folder is not followed (-L follows it)");
            return;
        }
        st = target;
    }
    const file_identity identity = st.identity;
    if (st.kind == file_kind::directory) {
        if (find_output_folder(state) && same_file(identity, state.output_folder)) {
            if (typed) {
                note(state, path, "skipped: the output folder is never scanned");
            } else {
                note_if_verbose(state, path, "skipped: the output folder is never scanned");
            }
            return;
        }
        if (!state.plan.recursive) {
            failed(state, path, "is a directory, not a file (use -r to scan folders)");
            return;
        }
        // Walked once, however it is reached again (a link loop with -L, a bind mount, a second
        // operand).
        if (!state.folders_walked.insert(key_of(identity)).second) {
            note(state, path, "skipped: the same folder as one walked before");
            return;
        }
        walk_folder(state, path);
        return;
    }
    // A stream or device named by the user is read; one met in a walk is not, nor a FIFO named in
    // a list, whose writer may never come: a list is read unattended, as a walk is.
    const bool is_input = st.kind == file_kind::regular || st.kind == file_kind::block_device ||
                          (typed && st.kind == file_kind::character_device) ||
                          (typed && !state.reading_list && st.kind == file_kind::fifo);
    if (!is_input) {
        note(state, path,
             st.kind == file_kind::character_device
                 ? "skipped: a character device is read only when named"
                 : "skipped: a FIFO or socket is never read");
        return;
    }
    if (typed && inside_output_folder(state, path)) {
        note(state, path, "skipped: it lies inside the output folder, which is never scanned");
        input_entry inside{path, "", "", identity, false};
        if (state.sink != nullptr && state.sink->inside_output) {
            state.sink->inside_output(std::move(inside));
        } else if (state.sink == nullptr) {
            state.result.inside_output.push_back(std::move(inside));
        }
        return;
    }
    if (!state.files_seen.insert(key_of(identity)).second) {
        note(state, path, "skipped: the same file as an input before");
        return;
    }
    add_input(state, {path, "", "", identity, st.kind == file_kind::regular});
}

// Reads the --files-from list as a stream of names, one per line or NUL-terminated, and adds
// each as it is read: memory stays bounded however long the list, even an endless one. A CR
// before a line's end is dropped (lists written on Windows). A line holding a NUL without
// --null, or longer than any path can be, ends the run naming its line.
void read_list(walk_state& state) {
    const run_plan& plan = state.plan;
    const bool from_stdin = plan.files_from == "-";
    const std::string name = from_stdin ? "standard input" : plan.files_from;
    std::FILE* file = from_stdin ? stdin : std::fopen(plan.files_from.c_str(), "rb");
    if (file == nullptr) {
        list_fails(state, name,
                   std::string("cannot read the list of inputs: ") + std::strerror(errno));
    }
    const char separator = plan.null_separated ? '\0' : '\n';
    std::string line;
    uint64_t line_number = 1;
    const auto take_line = [&] {
        if (!plan.null_separated && !line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) add_path(state, line, true);  // empty lines: none
        line.clear();
        ++line_number;
    };
    // A byte at a time from the stream's buffer, which a read fills with what has come: a name
    // is taken as soon as its line ends, where a block read would wait for a whole block.
    int got;
    while ((got = std::getc(file)) != EOF) {
        const char c = static_cast<char>(got);
        if (c == separator) {
            take_line();
            continue;
        }
        if (c == '\0') {
            list_fails(state, name,
                       "line " + std::to_string(line_number) +
                           " of the list holds a NUL byte (--null reads such lists)");
        }
        // The CR that may end it fits too.
        if (line.size() > max_path_bytes) {
            list_fails(state, name,
                       "line " + std::to_string(line_number) +
                           " of the list is longer than any path can be");
        }
        line += c;
    }
    const bool failed_reading = std::ferror(file) != 0;
    const int error_number = errno;
    if (!from_stdin) std::fclose(file);
    if (failed_reading) {
        list_fails(state, name,
                   std::string("cannot read the list of inputs: ") + std::strerror(error_number));
    }
    take_line();
}

// The place of the input `path` relative to the output folder: its parts as typed, without
// the empty, `.` and `..` ones, joined by the system's separator.
std::string place_below(const std::string& path) {
    std::string below;
    std::string::size_type from = 0;
#ifdef _WIN32
    // `\\?\` and `\\.\` ask Windows to take the rest as it stands: they name no folder.
    if (path.size() >= 4 && std::strchr(path_separators, path[0]) != nullptr &&
        std::strchr(path_separators, path[1]) != nullptr && (path[2] == '?' || path[2] == '.') &&
        std::strchr(path_separators, path[3]) != nullptr) {
        from = 4;
    }
#endif
    below.reserve(path.size());
    std::string part;  // one buffer for every part: a run names thousands of inputs
    while (from <= path.size()) {
        std::string::size_type end = path.find_first_of(path_separators, from);
        if (end == std::string::npos) end = path.size();
        part.assign(path, from, end - from);
        // A drive (`C:`) on Windows names no folder under the output folder.
        const bool names_a_folder = !part.empty() && file_name_start(part) < part.size();
        if (names_a_folder && part != "." && part != "..") {
            // No part ends in a separator or is a drive: joined, each gets one before it.
            if (!below.empty()) below += preferred_separator;
            below += part;
        }
        from = end + 1;
    }
    return below;
}

std::string place_in(const std::string& output_dir, const std::string& below) {
    return below.empty() ? output_dir : join(output_dir, below);
}

}  // namespace

std::string input_place(const std::string& output_dir, const std::string& path) {
    return place_in(output_dir, place_below(path));
}

namespace {

void add_input(walk_state& state, input_entry input) {
    ++state.inputs_found;
    // Standard input's songs go where a file named stdin would put them.
    const std::string& named = input.path == "-" ? std::string("stdin") : input.path;
    input.place_below = place_below(named);
    input.place = place_in(state.output_dir, input.place_below);
    if (state.sink == nullptr) {
        state.result.inputs.push_back(std::move(input));
        return;
    }
    if (!state.sink->input(std::move(input))) throw gathering_ended{};
}

void gather(walk_state& state, const std::string& output_dir) {
    const run_plan& plan = state.plan;
    state.output_dir = output_dir;
    file_status st;
    if (status_of(output_dir, st)) {
        state.has_output_folder = true;
        state.output_folder = st.identity;
    }
    for (const std::string& operand : plan.operands) add_path(state, operand, true);
    if (!plan.files_from.empty()) {
        state.reading_list = true;
        read_list(state);
    }
}

}  // namespace

input_collection collect_inputs(const run_plan& plan, const std::string& output_dir) {
    walk_state state(plan);
    gather(state, output_dir);
    return std::move(state.result);  // a member: returned by copy otherwise
}

void stream_inputs(const run_plan& plan, const std::string& output_dir, const input_sink& sink) {
    walk_state state(plan);
    state.sink = &sink;
    try {
        gather(state, output_dir);
    } catch (const gathering_ended&) {
    }
}

input_index index_inputs(const input_collection& collection) {
    input_index index;
    for (const auto* files : {&collection.inputs, &collection.inside_output}) {
        for (const input_entry& input : *files) {
            if (input.identity.known) {
                index.by_file.emplace(std::make_pair(input.identity.device, input.identity.inode),
                                      &input);
            }
        }
    }
    return index;
}

const input_entry* input_of_run(const input_index& index, const file_identity& identity) {
    if (!identity.known) return nullptr;
    const auto found = index.by_file.find(std::make_pair(identity.device, identity.inode));
    return found == index.by_file.end() ? nullptr : found->second;
}
