#include "actions/output_folder.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/platform.h"

bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure,
                       bool* made) {
    // Songs come in runs into one folder: only a new folder costs system calls. (One cache for
    // all threads, not one each: thread_local objects with destructors are unsafe at thread
    // exit on MinGW.) Folders are made outside the lock, many at once.
    static std::mutex mutex;
    static std::string last_root;
    static std::string last_below;
    static bool last_made = false;
    // Places (root, NUL, below) made in this run, and those being made now, with how many
    // threads make each: a thread that finds a folder that another is still making waits for
    // its word, since told as found every song after would have its name looked at first.
    static std::unordered_set<std::string> made_places;
    static std::unordered_map<std::string, int> being_made;
    static std::condition_variable maker_done;
    std::string place;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!last_root.empty() && root == last_root && below == last_below) {
            if (made != nullptr) *made = last_made;
            return true;
        }
        place = root + '\0' + below;
        ++being_made[place];
    }
    // Memory that runs out on the way leaves the place not being made, never a thread waiting
    // for a word that does not come.
    const auto done_making = [&] {
        if (--being_made[place] == 0) being_made.erase(place);
        maker_done.notify_all();  // the waiters look once the lock is free
    };
    place_folders_result result;
    try {
        result = create_place_folders(root, below);
    } catch (...) {
        const std::lock_guard<std::mutex> lock(mutex);
        done_making();
        throw;
    }
    std::unique_lock<std::mutex> lock(mutex);
    done_making();
    if (result.made) made_places.insert(place);
    if (result.error) {
        // The same error from the root itself is a loop of links in the user's own path.
        const bool below_root = result.path != root;
        const bool link = below_root && result.error == std::errc::too_many_symbolic_link_levels;
        failure = {link ? scan_failure_kind::link_in_output : scan_failure_kind::no_folder,
                   result.path, result.error.value()};
        return false;
    }
    maker_done.wait(lock,
                    [&] { return made_places.count(place) != 0 || being_made.count(place) == 0; });
    last_made = made_places.count(place) != 0;
    last_root = root;
    last_below = below;
    if (made != nullptr) *made = last_made;
    return true;
}
