// What the platform's held folders make of a place, the same on every system.

#include "platform/platform.h"

place_folders_result create_place_folders(const std::string& root, const std::string& below) {
    place_folders_result result;
    held_folder top;
    result.path = root;
    result.error = open_output_root(root, top, result.made);
    if (result.error) return result;
    held_folder place;
    const bool root_made = result.made;
    result = open_place_folders(top, below, place);
    if (result.path == root) result.made = root_made;
    close_folder(place);
    close_folder(top);
    return result;
}
