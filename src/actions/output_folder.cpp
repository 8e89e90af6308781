#include "actions/output_folder.h"

#include <system_error>

#include "console/messages.h"
#include "platform/platform.h"

void make_output_folder(const std::string& folder) {
    // Songs come in runs into one folder: only a new folder costs system calls. One per
    // thread, so that writer threads neither race on it nor take turns evicting each other.
    thread_local std::string last_made;
    if (folder == last_made) return;
    const std::error_code error = create_folders(folder);
    if (error) {
        fail_about(folder, "cannot create the output folder: %s", error.message().c_str());
    }
    last_made = folder;
}

void make_output_place(const std::string& root, const std::string& below) {
    thread_local std::string last_root;
    thread_local std::string last_below;
    thread_local bool made = false;
    if (made && root == last_root && below == last_below) return;
    const place_folders_result result = create_place_folders(root, below);
    // The same error from the root itself is a loop of links in the user's own path.
    const bool below_root = result.path != root;
    if (below_root && result.error == std::errc::too_many_symbolic_link_levels) {
        fail_about(result.path, "a symbolic link inside the output folder; not followed");
    }
    if (result.error) {
        fail_about(result.path, "cannot create the output folder: %s",
                   result.error.message().c_str());
    }
    last_root = root;
    last_below = below;
    made = true;
}
