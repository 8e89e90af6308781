#include "settings/run_jobs.h"

#include <thread>

#include "platform/platform.h"

unsigned default_jobs() {
    // Past 8 threads the copy out of the page cache gains nothing: listing a 1 GiB image with
    // 15 threads on 15 cores took 1.1 to 1.4 times as long as with 8.
    constexpr unsigned most = 8;
    unsigned processors = usable_processors();
    if (processors == 0) processors = std::thread::hardware_concurrency();
    if (processors == 0) processors = 1;
    return processors < most ? processors : most;
}

unsigned run_jobs(const scan_settings& settings) {
    return settings.jobs == 0 ? default_jobs() : settings.jobs;
}
