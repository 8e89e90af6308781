#include "scan/scan_input.h"

#include "directories/archive_directory.h"
#include "directories/hog.h"
#include "platform/platform.h"
#include "scan/extract.h"
#include "scan/parallel_scan.h"
#include "settings/run_jobs.h"

void scan_input(input_stream& in, const input_songs& songs) {
    const scan_settings& settings = *songs.settings;
    const unsigned jobs = run_jobs(settings);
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

std::string read_song_names(input_songs& songs, input_stream& in,
                            const std::string& input_argument) {
    if (!songs.settings->read_directories) return "";
    if (in.seekable) {
        const archive_directory directory = read_file_directory(in.fd, in.size);
        use_directory(songs.namer, *songs.settings, input_argument, directory);
        // Standard input has no name of its own to give a song.
        if (!same_file(standard_input_identity(), in.identity)) {
            name_whole_input(songs.namer, *songs.settings, input_argument, in.size, in.identity);
        }
        return directory.refused;
    }
    auto walk = std::make_shared<hog_follower>();
    // The magic is read into the buffer, where the scan finds it again.
    if (stream_tell(in) != 0 || !stream_fill(in, 3) || !start_hog_follow(*walk, stream_data(in))) {
        return "";
    }
    archive_directory directory;
    directory.kind = container_kind::hog;
    use_directory(songs.namer, *songs.settings, input_argument, directory);
    std::shared_ptr<entry_names> names = songs.namer.entries;
    walk->on_entry = [names](const archive_entry& entry) { add_entry(*names, entry); };
    follow_hog(*walk, in.buffer.get(), in.buffer_end, in.buffer_offset);
    in.on_read = [walk](const uint8_t* data, size_t n, uint64_t offset) {
        follow_hog(*walk, data, n, offset);
    };
    songs.stream_walk = walk;
    return "";
}

std::string end_song_names(input_songs& songs, input_stream& in) {
    in.on_read = nullptr;
    if (!songs.stream_walk) return "";
    const std::string reason = end_hog_follow(*songs.stream_walk, stream_tell(in));
    songs.stream_walk.reset();
    if (reason.empty()) return "";
    return "its HOG directory does not hold: " + reason +
           "; the songs named from it keep their names";
}
