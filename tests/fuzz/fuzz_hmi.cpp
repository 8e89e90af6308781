// libFuzzer target: HMI songs, from the header and track walk to the MIDI conversion and the
// scan of both formats. For any input:
// - measure_hmi_song either refuses it with a reason, or gives a length inside the input whose
//   bytes are the input's, found again when the input ends right there and refused (as cut
//   off) when it ends a byte earlier, whatever the read limit beyond the song;
// - a measured song converts to a Standard MIDI File the strict reader accepts (one track more
//   than the song, within the cap), or is refused with a reason; its facts are read;
// - the streaming scan of both formats, from a memory file, reports only songs inside the
//   input, in offset order, each HMI one exactly as measure_hmi_song measures it there, and
//   every HMI signature decided, with its reason, as it is alone (none of more than
//   max_hmi_tracks tracks accepted).
//
// An input whose first byte is 0xA6 is a song in brief, so that mutations reach the events
// rather than the 370-byte header: byte 1 gives the track count (1 to 8), byte 2 the tick rate,
// byte 3 the trailer's length, and the rest is shared out among the tracks. Any other input is
// taken as it is.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_decision.h"
#include "formats/hmi/hmi_facts.h"
#include "formats/hmi/hmi_song.h"
#include "fuzz_support.h"
#include "hmi_song_builder.h"
#include "inputs/input_stream.h"
#include "scan/extract.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes song_in_brief(const uint8_t* data, size_t size) {
    hmi_song_spec recipe;
    recipe.tracks.resize(1 + data[1] % 8);
    recipe.tick_rate = data[2];
    recipe.source_name = std::string(data[3] % 17, 'a');
    data += 4;
    size -= 4;
    const size_t count = recipe.tracks.size();
    for (size_t i = 0; i < count; ++i) {
        recipe.tracks[i].events.assign(data + size * i / count, data + size * (i + 1) / count);
        recipe.tracks[i].ended = false;  // the bytes are the whole track
    }
    return build_hmi_song(recipe).bytes;
}

hmi_fault measure(const uint8_t* data, size_t size, uint64_t most, hmi_song& song) {
    std::string why;
    const hmi_fault fault = measure_hmi_song(memory_bytes_reader(data, size), most, song, why);
    check((fault == hmi_fault::none) == why.empty());
    return fault;
}

void check_conversion(const uint8_t* data, size_t length, uint32_t tracks) {
    const midi_conversion c = convert_hmi_to_midi(data, length);
    const song_facts facts = describe_hmi_song(data, length);
    check(facts.variant == "hmi" && facts.source_name.has_value());
    if (c.smf.empty()) {
        check(!c.why.empty() && c.note.empty());
        return;
    }
    check(c.why.empty() && c.smf.size() <= max_midi_file_size);
    smf_file f;
    std::string why;
    check(parse_smf(c.smf, f, why));
    check(f.tracks.size() == uint64_t{tracks} + 1);
    check(facts.duration_seconds.has_value());
}

// The streaming scan of both formats over the input, listing.
void check_scan(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("input", 0);
    check(fd >= 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        check(n > 0);
        done += static_cast<size_t>(n);
    }
    input_stream in;
    check(open_input(in, file_path(fd), 64) == input_error::none);
    scan_settings settings;
    settings.list_only = true;
    settings.formats = song_formats{true, true};
    uint64_t last = 0;
    bool first = true;
    scan_songs(in, "in", settings, [&](const scan_event& e) {
        if (e.kind != scan_event_kind::song_accepted && e.kind != scan_event_kind::song_skipped) {
            return;
        }
        check(first || e.offset > last);
        first = false;
        last = e.offset;
        check(e.resume_offset > e.offset && e.resume_offset <= size);
        if (e.format == song_format::hmi) {
            // Decided as alone, whatever the walks of the signatures before it proved.
            hmi_song song;
            scan_event alone;
            alone.offset = e.offset;
            decide_hmi_song(memory_bytes_reader(data + e.offset, size - e.offset), max_hmi_song,
                            settings, alone, song);
            check(alone.kind == e.kind && alone.reason == e.reason && alone.why == e.why);
            check(song.track_count <= max_hmi_tracks || e.kind != scan_event_kind::song_accepted);
        }
        if (e.kind != scan_event_kind::song_accepted) return;
        check(e.offset + e.length <= size);
        if (e.format == song_format::hmi) {
            hmi_song song;
            check(measure(data + e.offset, size - e.offset, max_hmi_song, song) == hmi_fault::none);
            check(song.length == e.length);
        }
    });
    close_input(in);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bytes built;
    if (size >= 4 && data[0] == 0xA6) {
        built = song_in_brief(data, size);
        data = built.data();
        size = built.size();
    }
    hmi_song song;
    if (measure(data, size, max_hmi_song, song) == hmi_fault::none) {
        const uint64_t length = song.length;
        check(length <= size && song.bytes.size() == length);
        check(std::equal(song.bytes.begin(), song.bytes.end(), data));
        hmi_song again;
        check(measure(data, static_cast<size_t>(length), length, again) == hmi_fault::none);
        check(again.length == length);
        check(measure(data, static_cast<size_t>(length - 1), max_hmi_song, again) ==
              hmi_fault::input_ended);
        check_conversion(data, static_cast<size_t>(length), song.track_count);
    }
    check_scan(data, size);
    return 0;
}
