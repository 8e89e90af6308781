// libFuzzer target: the fast search and scan against the literal model on arbitrary input, and
// the parallel scan against the sequential one. The first byte picks the stream's block size
// and the parallel scan's block, window and thread counts, so that boundaries fall everywhere.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/hmp/hmp_header.h"
#include "fuzz_support.h"
#include "inputs/input_stream.h"
#include "literal_model.h"
#include "report/report_text.h"
#include "scan/extract.h"
#include "scan/parallel_scan.h"
#include "scan/search.h"

namespace {

std::string describe(const scan_event& e) {
    return std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.offset) + " " +
           std::to_string(e.length) + " " + std::to_string(e.song_number) + " " +
           std::to_string(e.tracks) + " " + std::to_string(e.markers_found) + " " +
           std::to_string(static_cast<int>(e.reason)) + " " + std::to_string(e.resume_offset) +
           " " + e.name + " " + e.note + " " + std::to_string(e.files.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t block_size = 8 + data[0] % 64;
    parallel_geometry geometry;
    geometry.block_size = 1 + data[0] % 13;
    geometry.window_blocks = 1 + data[0] / 13 % 5;
    geometry.chunk_blocks = 1 + data[0] / 65 % 3;
    const unsigned jobs = 1 + data[0] % 7;
    ++data;
    --size;
    const int fd = ::memfd_create("input", 0);
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = file_path(fd);

    input_stream in;
    check(open_input(in, path, block_size) == input_error::none);
    std::FILE* model = std::fopen(path.c_str(), "rb");
    check(model != nullptr);

    // Plain searches for both patterns from every start.
    for (const char* pattern : {song_signature, end_of_track}) {
        for (uint64_t start = 0; start <= size; start += 1 + size / 64) {
            stream_seek(in, start);
            fseeko(model, static_cast<off_t>(start), SEEK_SET);
            check(search(in, pattern) == model_search(model, pattern));
            check(stream_tell(in) == static_cast<uint64_t>(ftello(model)));
        }
    }

    // The whole scan, listing only: the same report lines and positions.
    scan_settings settings;
    settings.list_only = true;
    settings.min_size = size > 0 ? data[size - 1] % 4 * 20 : 0;
    std::vector<uint64_t> fast_positions;
    std::vector<uint64_t> model_positions;
    stream_seek(in, 0);
    fseeko(model, 0, SEEK_SET);
    const std::string fast_report = captured_stdout([&] {
        scan_songs(in, "in", settings, [&](const scan_event& event) {
            report_text(event);
            if (event.kind == scan_event_kind::song_accepted ||
                event.kind == scan_event_kind::song_skipped) {
                fast_positions.insert(fast_positions.end(), {event.offset, event.resume_offset});
            }
        });
    });
    const std::string model_report = captured_stdout([&] {
        model_scan_songs(model, "in", settings.min_size, "", true,
                         [&](uint64_t at, uint64_t, uint64_t after_extract) {
                             model_positions.insert(model_positions.end(), {at, after_extract});
                         });
    });
    check(fast_report == model_report);
    check(fast_positions == model_positions);

    // The same bytes through a pipe, with --whole, against the file with --whole: a stream
    // goes forward only and keeps a bounded look-back, yet gives the same lines and positions.
    // Inputs larger than a pipe holds are left out, so that one thread can write and read.
    if (size <= 60000) {
        settings.whole = true;
        auto whole_scan = [&](input_stream& stream, std::vector<uint64_t>& positions) {
            return captured_stdout([&] {
                scan_songs(stream, "in", settings, [&](const scan_event& event) {
                    report_text(event);
                    if (event.kind == scan_event_kind::song_accepted ||
                        event.kind == scan_event_kind::song_skipped) {
                        positions.insert(positions.end(), {event.offset, event.resume_offset});
                    }
                });
            });
        };
        std::vector<uint64_t> file_positions;
        std::vector<uint64_t> pipe_positions;
        stream_seek(in, 0);
        const std::string file_report = whole_scan(in, file_positions);
        int ends[2];
        check(::pipe(ends) == 0);
        check(size == 0 || ::write(ends[1], data, size) == static_cast<ssize_t>(size));
        ::close(ends[1]);
        input_stream piped;
        check(open_input(piped, file_path(ends[0]), block_size) == input_error::none);
        ::close(ends[0]);
        check(!piped.seekable);
        const std::string pipe_report = whole_scan(piped, pipe_positions);
        close_input(piped);
        check(file_report == pipe_report);
        check(file_positions == pipe_positions);
    }

    // The parallel scan: the same events, field by field, in the same order.
    std::vector<std::string> sequential_events;
    std::vector<std::string> parallel_events;
    stream_seek(in, 0);
    scan_songs(in, "in", settings,
               [&](const scan_event& event) { sequential_events.push_back(describe(event)); });
    input_stream again;
    check(open_input(again, path) == input_error::none);
    scan_parallel(
        again, "in", settings, jobs,
        [&](const scan_event& event) { parallel_events.push_back(describe(event)); }, geometry);
    close_input(again);
    check(parallel_events == sequential_events);

    std::fclose(model);
    close_input(in);
    ::close(fd);
    return 0;
}
