#include "actions/output_folder.h"

#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include "platform/platform.h"

bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure,
                       bool* made) {
    // Songs come in runs into one folder: only a new folder costs system calls. (One cache for
    // all threads, not one each: thread_local objects with destructors are unsafe at thread
    // exit on MinGW.) Folders are made under the lock, so that a thread that finds a folder
    // another thread has just made knows it was made in this run: told as found, every song
    // after would have its name looked at first.
    static std::mutex mutex;
    static std::string last_root;
    static std::string last_below;
    static bool last_made = false;
    static std::unordered_set<std::string> made_places;  // root, NUL, below
    std::lock_guard<std::mutex> lock(mutex);
    if (last_root.empty() || root != last_root || below != last_below) {
        const place_folders_result result = create_place_folders(root, below);
        if (result.error) {
            // The same error from the root itself is a loop of links in the user's own path.
            const bool below_root = result.path != root;
            const bool link =
                below_root && result.error == std::errc::too_many_symbolic_link_levels;
            failure = {link ? scan_failure_kind::link_in_output : scan_failure_kind::no_folder,
                       result.path, result.error.value()};
            return false;
        }
        std::string place = root;
        place += '\0';
        place += below;
        if (result.made) made_places.insert(place);
        last_made = result.made || made_places.count(place) != 0;
        last_root = root;
        last_below = below;
    }
    if (made != nullptr) *made = last_made;
    return true;
}
