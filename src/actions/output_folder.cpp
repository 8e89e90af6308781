#include "actions/output_folder.h"

#include <system_error>

#include "platform/platform.h"

bool make_output_place(const std::string& root, const std::string& below, scan_failure& failure) {
    // Songs come in runs into one folder: only a new folder costs system calls. One per
    // thread, so that writer threads neither race on it nor take turns evicting each other.
    thread_local std::string last_root;
    thread_local std::string last_below;
    thread_local bool made = false;
    if (made && root == last_root && below == last_below) return true;
    const place_folders_result result = create_place_folders(root, below);
    if (result.error) {
        // The same error from the root itself is a loop of links in the user's own path.
        const bool below_root = result.path != root;
        const bool link = below_root && result.error == std::errc::too_many_symbolic_link_levels;
        failure = {link ? scan_failure_kind::link_in_output : scan_failure_kind::no_folder,
                   result.path, result.error.value()};
        return false;
    }
    last_root = root;
    last_below = below;
    made = true;
    return true;
}
