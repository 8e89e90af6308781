#include "audio/render_libraries.h"

#include <mutex>

#include "platform/platform.h"

namespace {

render_libraries functions;
bool loaded = false;
std::string failure;
std::once_flag once;

// The library `file` (its Debian package `package`), or nullptr with the failure set.
void* open_render_library(const char* file, const char* package) {
    std::string why;
    void* library = open_library(file, why);
    if (library == nullptr) {
        failure = "cannot load " + std::string(file) + " (Debian: " + package + "): " + why;
    }
    return library;
}

void load() {
    void* synth = open_render_library(QUORVEL_FLUIDSYNTH_LIBRARY, "libfluidsynth3");
    if (synth == nullptr) return;
    void* encoder = open_render_library(QUORVEL_SNDFILE_LIBRARY, "libsndfile1");
    if (encoder == nullptr) return;
#define QUORVEL_BIND_FLUIDSYNTH(function_name)                                    \
    if (!bind_library_function(synth, QUORVEL_FLUIDSYNTH_LIBRARY, #function_name, \
                               functions.function_name, failure))                 \
        return;
#define QUORVEL_BIND_SNDFILE(function_name)                                      \
    if (!bind_library_function(encoder, QUORVEL_SNDFILE_LIBRARY, #function_name, \
                               functions.function_name, failure))                \
        return;
    QUORVEL_FLUIDSYNTH_FUNCTIONS(QUORVEL_BIND_FLUIDSYNTH)
    QUORVEL_SNDFILE_FUNCTIONS(QUORVEL_BIND_SNDFILE)
#undef QUORVEL_BIND_FLUIDSYNTH
#undef QUORVEL_BIND_SNDFILE
    loaded = true;
}

}  // namespace

bool load_render_libraries(std::string& why) {
    std::call_once(once, load);
    if (!loaded) why = failure;
    return loaded;
}

const render_libraries& render_api() {
    return functions;
}
