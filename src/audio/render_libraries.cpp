#include "audio/render_libraries.h"

#include <cstdlib>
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

// FluidSynth loads a SoundFont's samples in an OpenMP parallel region, and its runtime (libgomp)
// starts a thread per processor for it, whatever -j says, on every thread that makes a
// synthesizer, and ends the process with a line of its own when the system refuses one: so a
// run at -j1 under a limit on processes rendered nothing. Loading with those threads was no
// faster (TimGM6mb: 1.11 s against 1.00 s at -j1, 1.05 against 1.06 s at -j8 over 6 archives):
// one thread loads, unless the user's environment says otherwise. The runtime reads the
// variable as it loads, with FluidSynth, on this thread before any other starts.
void keep_fluidsynth_to_one_thread() {
    const char* set = std::getenv("OMP_NUM_THREADS");
    if (set != nullptr && *set != '\0') return;
#if defined(_WIN32)
    _putenv_s("OMP_NUM_THREADS", "1");
#else
    setenv("OMP_NUM_THREADS", "1", 1);
#endif
}

void load() {
    keep_fluidsynth_to_one_thread();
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
    // Threads arriving together wait here until the load is over, so the results can be read
    // without a lock.
    std::call_once(once, load);
    if (!loaded) why = failure;
    return loaded;
}

const render_libraries& render_api() {
    return functions;
}
