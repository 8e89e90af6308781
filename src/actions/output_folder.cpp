#include "actions/output_folder.h"

#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace {

using held = std::shared_ptr<held_folder>;

held hold(held_folder folder) {
    return held(new held_folder(std::move(folder)), [](held_folder* opened) {
        close_folder(*opened);
        delete opened;
    });
}

// A folder's path in one spelling, for finding its place by a file's name: `.` parts and
// repeated separators dropped, one `/` between the parts.
std::string place_key(const std::string& path) {
    std::string key;
    size_t from = 0;
    while (from < path.size() &&
           std::string(path_separators).find(path[from]) != std::string::npos) {
        key += '/';
        ++from;
    }
    const size_t top = key.size();
    while (from <= path.size()) {
        size_t end = path.find_first_of(path_separators, from);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        if (key.size() > top) key += '/';
        key += part;
    }
    return key.empty() ? "." : key;
}

struct held_place {
    held folder;
    uint64_t used = 0;  // when last made, for closing the least recently used
};

// The places of the run, for every thread. Never destroyed: a thread still writing while the
// process ends keeps using it.
struct place_table {
    std::mutex mutex;
    std::unordered_map<std::string, held> roots;
    std::unordered_map<std::string, held_place> places;  // by place_key
    uint64_t clock = 0;
    std::string last_root;
    std::string last_below;
    bool last_made = false;
    // The folder of the name output_place_of found last, as the name spells it, and its place.
    std::string last_folder;
    held last_found;
    // Places made in this run, and those being made now, with how many threads make each: a
    // thread that finds a folder that another is still making waits for its word, since told as
    // found every song after would have its name looked at first.
    std::unordered_set<std::string> made_places;
    std::unordered_map<std::string, int> being_made;
    std::condition_variable maker_done;
};

place_table& table() {
    static place_table* places = new place_table;
    return *places;
}

std::string key_of(const std::string& root, const std::string& below) {
    return place_key(below.empty() ? root : join_path(root, below));
}

// The output folder `root`, opened once for the run. Under the table's lock.
held open_root(place_table& places, const std::string& root, place_folders_result& result) {
    const auto found = places.roots.find(root);
    if (found != places.roots.end()) return found->second;
    held_folder folder;
    result.path = root;
    result.error = open_output_root(root, folder, result.made);
    if (result.error) return nullptr;
    held opened = hold(std::move(folder));
    places.roots.emplace(root, opened);
    return opened;
}

// Keeps `folder` as the place `key`, closing the least recently used place beyond the bound.
void keep_place(place_table& places, const std::string& key, const held& folder) {
    held_place& entry = places.places[key];
    if (!entry.folder) entry.folder = folder;
    entry.used = ++places.clock;
    if (places.places.size() <= max_held_places) return;
    auto oldest = places.places.begin();
    for (auto it = places.places.begin(); it != places.places.end(); ++it) {
        if (it->second.used < oldest->second.used) oldest = it;
    }
    places.places.erase(oldest);  // closed once no file being written holds it
    places.last_folder.clear();
    places.last_found.reset();
}

}  // namespace

bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure,
                       bool* made) {
    // Songs come in runs into one folder: only a new folder costs system calls. Folders are
    // made outside the lock, many at once.
    place_table& places = table();
    held top;
    place_folders_result result;
    std::string place;
    {
        // The last place made is held still: a place is let go of only for another one.
        std::lock_guard<std::mutex> lock(places.mutex);
        if (!places.last_root.empty() && root == places.last_root && below == places.last_below) {
            if (made != nullptr) *made = places.last_made;
            return true;
        }
        place = key_of(root, below);
        // A place held already is where its songs go, whatever its path leads to since.
        const auto found = places.places.find(place);
        if (found != places.places.end()) {
            found->second.used = ++places.clock;
            places.last_made = places.made_places.count(place) != 0;
            places.last_root = root;
            places.last_below = below;
            if (made != nullptr) *made = places.last_made;
            return true;
        }
        top = open_root(places, root, result);
        if (top) ++places.being_made[place];
    }
    held opened;
    // Memory that runs out on the way leaves the place not being made, never a thread waiting
    // for a word that does not come.
    const auto done_making = [&] {
        if (top && --places.being_made[place] == 0) places.being_made.erase(place);
        places.maker_done.notify_all();  // the waiters look once the lock is free
    };
    try {
        if (top) {
            held_folder folder;
            const bool root_made = result.made;
            result = open_place_folders(*top, below, folder);
            if (result.path == top->path) {
                result.made = root_made;
                opened = top;
            } else if (!result.error) {
                opened = hold(std::move(folder));
            }
        }
    } catch (...) {
        const std::lock_guard<std::mutex> lock(places.mutex);
        done_making();
        throw;
    }
    std::unique_lock<std::mutex> lock(places.mutex);
    done_making();  // first: the insert below may run out of memory
    if (result.made) places.made_places.insert(place);
    if (result.error) {
        // The same error from the root itself is a loop of links in the user's own path.
        const bool below_root = result.path != root;
        const bool link = below_root && result.error == std::errc::too_many_symbolic_link_levels;
        failure = {link ? scan_failure_kind::link_in_output : scan_failure_kind::no_folder,
                   result.path, result.error.value()};
        return false;
    }
    places.maker_done.wait(lock, [&] {
        return places.made_places.count(place) != 0 || places.being_made.count(place) == 0;
    });
    keep_place(places, place, opened);
    places.last_made = places.made_places.count(place) != 0;
    places.last_root = root;
    places.last_below = below;
    if (made != nullptr) *made = places.last_made;
    return true;
}

std::shared_ptr<const held_folder> output_place_of(const std::string& name) {
    const size_t start = file_name_start(name);
    if (start == 0) return nullptr;
    place_table& places = table();
    std::lock_guard<std::mutex> lock(places.mutex);
    // A song's files lie in one folder, and songs come in runs into one.
    if (places.last_found && places.last_folder.size() == start &&
        name.compare(0, start, places.last_folder) == 0) {
        return places.last_found;
    }
    const auto found = places.places.find(place_key(name.substr(0, start)));
    if (found == places.places.end()) return nullptr;
    places.last_folder = name.substr(0, start);
    places.last_found = found->second.folder;
    return places.last_found;
}

void remove_empty_place(const std::string& folder) {
    const std::string key = place_key(folder);
    place_table& places = table();
    std::shared_ptr<const held_folder> above;
    {
        std::lock_guard<std::mutex> lock(places.mutex);
        places.places.erase(key);
        for (auto root = places.roots.begin(); root != places.roots.end();) {
            root = place_key(root->first) == key ? places.roots.erase(root) : std::next(root);
        }
        places.last_root.clear();
        places.last_folder.clear();
        places.last_found.reset();
        const size_t start = file_name_start(key);
        if (start > 0) {
            const auto parent = places.places.find(place_key(key.substr(0, start)));
            if (parent != places.places.end()) above = parent->second.folder;
            for (const auto& root : places.roots) {
                if (!above && place_key(root.first) == place_key(key.substr(0, start))) {
                    above = root.second;
                }
            }
        }
    }
    if (above) {
        remove_folder_in(*above, key.substr(file_name_start(key)));
    } else {
        held_folder here;
        remove_folder_in(here, folder);
    }
}

void forget_output_places() {
    place_table& places = table();
    std::lock_guard<std::mutex> lock(places.mutex);
    places.roots.clear();
    places.places.clear();
    places.last_root.clear();
    places.last_folder.clear();
    places.last_found.reset();
    places.made_places.clear();
}
