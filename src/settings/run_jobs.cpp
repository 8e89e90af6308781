#include "settings/run_jobs.h"

#include <cstddef>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#endif

#include "platform/platform.h"

namespace {

unsigned processors() {
    unsigned count = usable_processors();
    if (count == 0) count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace

unsigned default_jobs() {
    // Past 8 threads the copy out of the page cache gains nothing: listing a 1 GiB image with
    // 15 threads on 15 cores took 1.1 to 1.4 times as long as with 8. --midi, bound by the
    // processors in its conversions, gains nothing either: over 16 files of 64 MiB with 125
    // songs each, 12 threads took 0.95 to 1.13 times as long as 8, 15 threads 1.24 to 1.26.
    constexpr unsigned most = 8;
    const unsigned count = processors();
    return count < most ? count : most;
}

unsigned run_jobs(const scan_settings& settings) {
    return settings.jobs == 0 ? default_jobs() : settings.jobs;
}

unsigned render_jobs(const scan_settings& settings) {
    return settings.jobs == 0 ? processors() : settings.jobs;
}

// A sanitizer's frames are several times larger, and it keeps heaps of its own: its builds
// keep the defaults.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_SANITIZER_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVEL_SANITIZER_MEMORY 1
#endif
#endif

#if defined(__GLIBC__) && !defined(QUORVEL_SANITIZER_MEMORY)
namespace {

bool memory_limited() {
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return true;
    }
    return false;
}

void bound_thread_stacks() {
    // 2 MiB is what glibc gives every thread where the stack is unlimited; the deepest frames
    // here (the encoders', FluidSynth's) take tens of KiB.
    constexpr size_t most = size_t{2} << 20;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) != 0) return;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0 && size > most &&
        pthread_attr_setstacksize(&attributes, most) == 0) {
        pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace
#endif

void fit_threads_to_memory_limit() {
#if defined(__GLIBC__) && !defined(QUORVEL_SANITIZER_MEMORY)
    if (!memory_limited()) return;
    bound_thread_stacks();
    mallopt(M_ARENA_MAX, 1);
#endif
}
