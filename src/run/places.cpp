#include "run/places.h"

#include <filesystem>
#include <map>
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

// Ends the run, before anything is written, when two inputs' songs would meet: both in one
// place, or one's place where the other writes a song.
void check_places(const place_plan& places, const run_plan& plan) {
    const std::vector<input_entry>& inputs = places.collection.inputs;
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
            const std::string part =
                below.substr(cut + 1, below.find_first_of(path_separators, cut + 1) - cut - 1);
            const input_entry& writer = *above->second;
            song_namer namer = place_namer(places, plan, writer);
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
            if (names_a_song(namer, part)) {
                fail("quorvel: %s names a song %s, where %s puts its songs; nothing written\n",
                     shown_on_stderr(writer.path).c_str(),
                     shown_on_stderr(join_path(writer.place, part)).c_str(),
                     shown_on_stderr(input.path).c_str());
            }
        }
    }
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
    places.collection = collect_inputs(plan, places.output_dir);
    if (!plan.settings.list_only) check_places(places, plan);
    // Last: it points into the inputs, which stay where they are from here on.
    places.run_inputs = index_inputs(places.collection);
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
