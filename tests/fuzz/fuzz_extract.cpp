// libFuzzer target: the whole extraction, through the tool's own scan_songs, on arbitrary input.
// The first byte picks the block size (so that block boundaries fall everywhere) and the mode:
// listing, held against the literal model line for line and offset for offset; or writing the
// songs (whole, MIDI, or both) into a scratch folder, where every event, file and offset must be
// consistent with the input. The last byte picks the minimum size.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/scan_events.h"
#include "fuzz_support.h"
#include "inputs/input_stream.h"
#include "literal_model.h"
#include "report/report_text.h"
#include "scan/extract.h"

namespace {

// The folder the written modes write into: made once, emptied after every input, removed at exit.
// A plain array, so that it outlives the exit handler that removes it.
const char* scratch_folder() {
    static char name[] = "/tmp/quorvel-fuzz-extract-XXXXXX";
    static const bool made = [] {
        check(::mkdtemp(name) != nullptr);
        std::atexit([] { std::filesystem::remove_all(name); });
        return true;
    }();
    (void)made;
    return name;
}

std::string read_whole_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_song_end(const scan_event& event) {
    return event.kind == scan_event_kind::song_accepted ||
           event.kind == scan_event_kind::song_skipped;
}

// What holds for the events of every scan of `size` bytes: signatures in order, each numbered
// one more than the last; an accepted song inside the input; where the next search begins never
// behind the signature's end or the last such offset, nor past the input's end; each note and
// written event beside the acceptance of its own song (the note that the branch data was not
// read comes just before it, the others after it).
void check_events(const std::vector<scan_event>& events, uint64_t size, bool list_only) {
    uint64_t resume = 0;
    int64_t number = 0;
    const scan_event* accepted = nullptr;     // awaiting its written event
    const scan_event* note_before = nullptr;  // awaiting its song's acceptance
    for (const scan_event& event : events) {
        if (event.kind == scan_event_kind::song_note ||
            event.kind == scan_event_kind::song_written) {
            if (accepted == nullptr && event.kind == scan_event_kind::song_note) {
                check(note_before == nullptr);
                note_before = &event;
                continue;
            }
            check(accepted != nullptr && event.offset == accepted->offset &&
                  event.length == accepted->length && event.name == accepted->name);
            if (event.kind == scan_event_kind::song_written) accepted = nullptr;
            continue;
        }
        check(accepted == nullptr);
        check(event.offset >= resume && event.offset + 8 <= size);
        check(event.song_number == number++);
        check(event.resume_offset >= event.offset + 8 && event.resume_offset <= size);
        resume = event.resume_offset;
        if (event.kind == scan_event_kind::song_accepted) {
            check(event.reason == skip_reason::none && event.tracks > 0 &&
                  event.markers_found == event.tracks);
            check(event.length > 50 && event.offset + event.length <= size);
            check(event.resume_offset == event.offset + event.length);
            if (note_before != nullptr) {
                check(note_before->offset == event.offset && note_before->name == event.name);
                note_before = nullptr;
            }
            if (!list_only) accepted = &event;
        } else {
            check(event.reason != skip_reason::none && note_before == nullptr);
        }
    }
    check(accepted == nullptr && note_before == nullptr);
}

// Listing: the same report lines and offsets as the literal model.
void check_listing(input_stream& in, const std::string& path, uint32_t min_size, uint64_t size) {
    scan_settings settings;
    settings.list_only = true;
    settings.min_size = min_size;
    std::vector<scan_event> events;
    std::vector<uint64_t> fast_positions;
    std::vector<uint64_t> model_positions;
    const std::string fast_report = captured_stdout([&] {
        scan_songs(in, "in", settings, [&](const scan_event& event) {
            report_text(event);
            events.push_back(event);
            if (is_song_end(event)) {
                fast_positions.insert(fast_positions.end(), {event.offset, event.resume_offset});
            }
        });
    });
    check(stream_tell(in) == size);
    check_events(events, size, true);

    std::FILE* model = std::fopen(path.c_str(), "rb");
    check(model != nullptr);
    const std::string model_report = captured_stdout([&] {
        model_scan_songs(model, "in", min_size, "", true,
                         [&](uint64_t at, uint64_t, uint64_t after_extract) {
                             model_positions.insert(model_positions.end(), {at, after_extract});
                         });
    });
    std::fclose(model);
    check(fast_report == model_report);
    check(fast_positions == model_positions);
}

// What decides where the scan goes: each signature's offset, outcome, length and resume offset.
std::vector<uint64_t> decisions(const std::vector<scan_event>& events) {
    std::vector<uint64_t> numbers;
    for (const scan_event& event : events) {
        if (!is_song_end(event)) continue;
        numbers.insert(numbers.end(), {event.offset, static_cast<uint64_t>(event.kind),
                                       event.length, event.resume_offset});
    }
    return numbers;
}

// Writing: every song written byte for byte as it stands in the input, beside it its MIDI file
// when one was made, and nothing else left in the folder (no temporary). Without --whole, the
// same decisions as listing: writing and converting change nothing of the scan.
void check_writing(input_stream& in, const std::string& input, uint32_t min_size, bool whole,
                   bool midi) {
    scan_settings settings;
    settings.min_size = min_size;
    settings.whole = whole;
    settings.midi = midi;
    settings.output_dir = scratch_folder();
    std::vector<scan_event> events;
    scan_songs(in, "in", settings, [&](const scan_event& event) { events.push_back(event); });
    check(stream_tell(in) == input.size());
    check_events(events, input.size(), false);

    size_t files_written = 0;
    for (const scan_event& event : events) {
        if (event.kind != scan_event_kind::song_written) continue;
        check(!event.files.empty() && event.files.size() <= (midi ? 2u : 1u));
        check(event.files[0] == event.name);
        check(read_whole_file(event.name) == input.substr(event.offset, event.length));
        if (event.files.size() == 2) {
            check(event.files[1] == event.name.substr(0, event.name.size() - 4) + ".mid");
            check(read_whole_file(event.files[1]).compare(0, 4, "MThd") == 0);
        }
        files_written += event.files.size();
    }
    size_t files_there = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_folder())) {
        ++files_there;
        std::filesystem::remove(entry.path());
    }
    check(files_there == files_written);

    if (!whole) {
        settings.list_only = true;
        std::vector<scan_event> listed;
        stream_seek(in, 0);
        scan_songs(in, "in", settings, [&](const scan_event& event) { listed.push_back(event); });
        check(decisions(listed) == decisions(events));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t block_size = 8 + data[0] % 64;
    const int mode = data[0] >> 6;  // 0 listing, 1 whole, 2 MIDI, 3 whole and MIDI
    ++data;
    --size;
    const uint32_t min_size = size > 0 ? data[size - 1] % 4 * 20 : 0;
    const int fd = ::memfd_create("input", 0);
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    const std::string path = file_path(fd);

    input_stream in;
    check(open_input(in, path, block_size) == input_error::none);
    if (mode == 0) {
        check_listing(in, path, min_size, size);
    } else {
        check_writing(in, std::string(reinterpret_cast<const char*>(data), size), min_size,
                      mode & 1, mode & 2);
    }
    close_input(in);
    ::close(fd);
    return 0;
}
