#include "run/places.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "actions/output_folder.h"
#include "console/messages.h"
#include "directories/archive_directory.h"
#include "inputs/input_stream.h"
#include "platform/platform.h"

namespace {

// The output folder of a run over several files: -o DIR, else `songs` in the current folder.
std::string several_inputs_output_dir(const run_plan& plan) {
    return plan.settings.output_dir.empty() ? "songs" : plan.settings.output_dir;
}

// Whether the songs of `writer` include one named `part` in its place: its archive directory is
// read for the names, as its scan will read it.
bool names_song_in_place(const place_plan& places, const run_plan& plan, const input_entry& writer,
                         const std::string& part) {
    song_namer namer = place_namer(places, plan, writer);
    input_stream in;
    // Only a regular file is read ahead of its turn: a FIFO would wait for its writer.
    if (plan.settings.read_directories && writer.regular && writer.path != "-" &&
        open_input(in, writer.path) == input_error::none) {
        if (in.seekable) {
            use_directory(namer, plan.settings, writer.path, read_file_directory(in.fd, in.size));
        }
        close_input(in);
    }
    return names_a_song(namer, part);
}

// The name the place `below` takes inside the folder that ends at `cut`.
std::string part_after(const std::string& below, size_t cut) {
    return below.substr(cut + 1, below.find_first_of(path_separators, cut + 1) - cut - 1);
}

// Ends the run, before anything is written, when two inputs' songs would meet: both in one
// place, or one's place where the other writes a song.
void check_places(const place_plan& places, const run_plan& plan,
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
    for (const input_entry& input : inputs) {
        // Each folder above the input's place, and the name the place takes inside it.
        const std::string& below = input.place_below;
        for (size_t cut = below.find_first_of(path_separators); cut != std::string::npos;
             cut = below.find_first_of(path_separators, cut + 1)) {
            const auto above = by_place.find(below.substr(0, cut));
            if (above == by_place.end()) continue;
            const std::string part = part_after(below, cut);
            const input_entry& writer = *above->second;
            if (names_song_in_place(places, plan, writer, part)) {
                fail("quorvel: %s names a song %s, where %s puts its songs; nothing written\n",
                     shown_on_stderr(writer.path).c_str(),
                     shown_on_stderr(join_path(writer.place, part)).c_str(),
                     shown_on_stderr(input.path).c_str());
            }
        }
    }
}

// The places of the inputs met so far in a run that streams them past the names gathered
// first, by place below the output folder.
struct places_met {
    std::map<std::string, input_entry> by_place;
};

// Why `input`, met once writing began, is not scanned: its songs would go into the place of an
// input before it, or one of the two would write a song where the other's place is; "" when
// it is scanned (its place is kept then).
std::string refuse_place(places_met& met, const place_plan& places, const run_plan& plan,
                         const input_entry& input) {
    const std::string& below = input.place_below;
    const auto same = met.by_place.find(below);
    if (same != met.by_place.end()) {
        return "not scanned: its songs would go into " + input.place + ", where " +
               same->second.path + " puts its songs";
    }
    for (size_t cut = below.find_first_of(path_separators); cut != std::string::npos;
         cut = below.find_first_of(path_separators, cut + 1)) {
        const auto above = met.by_place.find(below.substr(0, cut));
        if (above == met.by_place.end()) continue;
        const input_entry& writer = above->second;
        const std::string part = part_after(below, cut);
        if (names_song_in_place(places, plan, writer, part)) {
            return "not scanned: " + writer.path + " names a song " +
                   join_path(writer.place, part) + ", where its songs would go";
        }
    }
    // The places below this one: a song of it could take the name of one of their folders.
    const std::string prefix = below + path_separators[0];
    for (auto inside = met.by_place.lower_bound(prefix);
         inside != met.by_place.end() && inside->first.compare(0, prefix.size(), prefix) == 0;
         ++inside) {
        const std::string part = part_after(inside->first, prefix.size() - 1);
        if (names_song_in_place(places, plan, input, part)) {
            return "not scanned: it names a song " + join_path(input.place, part) + ", where " +
                   inside->second.path + " puts its songs";
        }
    }
    met.by_place.emplace(below, input);
    return "";
}

// The names of the gathering told, as a walk told them when met: each line, and the run ended
// where the list cannot be read on. The collection keeps the names that are records.
void tell_gathered(input_collection& gathered) {
    std::vector<input_passed_over> records;
    for (input_passed_over& name : gathered.passed_over) {
        if (name.ends_run) fail_about(name.path, "%s", name.line.c_str());
        if (!name.line.empty()) warn_about(name.path, "%s", name.line.c_str());
        if (!name.recorded) continue;
        if (name.failed) ++gathered.failures;
        records.push_back(std::move(name));
    }
    gathered.passed_over = std::move(records);
}

}  // namespace

place_plan plan_places(const run_plan& plan) {
    place_plan places;
    places.several = plan.many_inputs();
    if (!places.several) {
        places.output_dir = plan.settings.output_dir;
        places.collection.inputs.push_back({plan.operands.front(), "", "", {}, false});
        return places;
    }
    places.output_dir = several_inputs_output_dir(plan);
    places.streams = plan.settings.list_only;
    if (places.streams) return places;
    auto walker = std::make_unique<input_walker>();
    if (!start_input_walker(*walker, plan, places.output_dir, names_gathered_first)) {
        places.collection = collect_inputs(plan, places.output_dir);
        check_places(places, plan, places.collection.inputs);
        places.run_inputs = index_inputs(places.collection);
        return places;
    }
    wait_for_gathered(*walker);
    tell_gathered(walker->gathered);
    if (walker->out_of_memory) {
        stop_input_walker(*walker);
        fail_about(walk_subject(plan), "not enough memory to gather the inputs; nothing written");
    }
    if (walker->gathered_whole) {
        join_input_walker(*walker);
        places.collection = std::move(walker->gathered);
        check_places(places, plan, places.collection.inputs);
        // Last: it points into the inputs, which stay where they are from here on.
        places.run_inputs = index_inputs(places.collection);
        return places;
    }
    // A long list: the inputs past the names gathered are scanned as they come, each place
    // checked as its input is met.
    const input_collection& gathered = walker->gathered;
    check_places(places, plan, gathered.inputs);
    places.run_inputs = index_inputs(gathered);
    auto met = std::make_shared<places_met>();
    for (const input_entry& input : gathered.inputs)
        met->by_place.emplace(input.place_below, input);
    walker->refuse = [met, &plan, output_dir = places.output_dir](const input_entry& input) {
        place_plan checking;
        checking.several = true;
        checking.output_dir = output_dir;
        return refuse_place(*met, checking, plan, input);
    };
    places.streams = true;
    places.walker = std::move(walker);
    return places;
}

std::string naming_name(const run_plan& plan, const input_entry& input) {
    const bool from_stdin = plan.form != command_form::classic && input.path == "-";
    return from_stdin ? "stdin" : input.path;
}

song_namer place_namer(const place_plan& places, const run_plan& plan, const input_entry& input) {
    if (!places.several) return make_song_namer(plan.settings, naming_name(plan, input));
    return make_song_namer(plan.settings, naming_name(plan, input), places.output_dir,
                           input.place_below);
}

shared_place find_shared_place(const std::vector<input_entry>& inputs) {
    std::map<std::string, const input_entry*> by_place;
    for (const input_entry& input : inputs) {
        const auto [at, added] = by_place.emplace(input.place, &input);
        if (!added) return {at->second, &input};
    }
    return {};
}

void drop_empty_place(const std::string& folder, const run_summary& before,
                      const run_summary& after) {
    const bool all_repeated = after.files_written == before.files_written &&
                              after.songs_duplicate > before.songs_duplicate;
    if (!all_repeated || folder.empty()) return;
    remove_empty_place(folder);
}
