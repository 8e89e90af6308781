#include "scan/scan_input.h"

#include <thread>

#include "platform/platform.h"
#include "scan/extract.h"
#include "scan/parallel_scan.h"

unsigned default_jobs() {
    // Past 8 threads the copy out of the page cache gains nothing: listing a 1 GiB image with
    // 15 threads on 15 cores took 1.1 to 1.4 times as long as with 8.
    constexpr unsigned most = 8;
    unsigned processors = usable_processors();
    if (processors == 0) processors = std::thread::hardware_concurrency();
    if (processors == 0) processors = 1;
    return processors < most ? processors : most;
}

void scan_input(input_stream& in, const input_songs& songs) {
    const scan_settings& settings = *songs.settings;
    const unsigned jobs = settings.jobs == 0 ? default_jobs() : settings.jobs;
    // Only a regular file or a whole disk is seekable.
    const bool seekable_file = in.seekable;
    // Standard input (named /dev/stdin or /proc/self/fd/0) keeps the streaming scan.
    const bool is_standard_input = same_file(standard_input_identity(), in.identity);
    // Rendering takes far longer than scanning: the parallel scan's writer threads render
    // the songs of a small file side by side too.
    const bool renders = settings.render.format != audio_format::none && !settings.list_only;
    if (jobs > 1 && seekable_file && !is_standard_input &&
        (in.size > parallel_scan_threshold || renders) && stream_tell(in) == 0) {
        scan_parallel(in, songs, jobs);
    } else {
        scan_songs(in, songs);
    }
}
