#include "output_folder.h"

#include <filesystem>
#include <system_error>

#include "messages.h"

void make_output_folder(const std::string& folder) {
    // Songs come in runs into one folder: only a new folder costs system calls.
    static std::string last_made;
    if (folder == last_made) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        fail_about(folder, "cannot create the output folder: %s", error.message().c_str());
    }
    last_made = folder;
}
