#include "actions/output_folder.h"

#include <system_error>

#include "console/messages.h"
#include "platform/platform.h"

void make_output_folder(const std::string& folder) {
    // Songs come in runs into one folder: only a new folder costs system calls.
    static std::string last_made;
    if (folder == last_made) return;
    const std::error_code error = create_folders(folder);
    if (error) {
        fail_about(folder, "cannot create the output folder: %s", error.message().c_str());
    }
    last_made = folder;
}
