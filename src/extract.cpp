#include "extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "messages.h"
#include "midi_convert.h"
#include "output_file.h"
#include "progress.h"
#include "search.h"
#include "whole_song.h"

std::string make_output_name(const std::string& input_argument, int64_t number) {
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 ".hmp", number);
    return input_argument.substr(0, dot < 5 ? dot : 5) + digits;
}

std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number) {
    if (settings.output_dir.empty()) return make_output_name(input_argument, number);
    std::string::size_type slash = input_argument.rfind('/');
    std::string file_name =
        slash == std::string::npos ? input_argument : input_argument.substr(slash + 1);
    std::string folder = settings.output_dir;
    if (folder.back() != '/') folder += '/';
    return folder + make_output_name(file_name, number);
}

// The input ended inside a song that the scan found whole: the file shrank under us.
[[noreturn]] static void fail_input_shrank(const input_stream& in) {
    fail_about(in.path, "the input ended inside a song found before (was it changed?)");
}

// Copies [from, from + length) of the input to `out` straight from the stream's buffer.
static bool copy_song(input_stream& in, uint64_t from, uint64_t length, output_file& out) {
    stream_seek(in, from);
    while (length > 0) {
        if (!stream_fill(in, 1)) fail_input_shrank(in);
        size_t chunk = in.length - in.pos;
        if (chunk > length) chunk = static_cast<size_t>(length);
        if (!write_output(out, in.buffer.data() + in.pos, chunk)) return false;
        in.pos += chunk;
        length -= chunk;
    }
    return true;
}

// Opens a new output or ends the run with the reason.
static void open_output_or_fail(output_file& out, const std::string& name, const input_stream& in) {
    int error_number = 0;
    switch (create_output(out, name, in, error_number)) {
        case output_status::created:
            return;
        case output_status::is_input:
            fail_about(name, "this output would overwrite the input file; nothing written");
        case output_status::cannot_create:
            fail("Error creating output file!");
    }
}

[[noreturn]] static void fail_writing(output_file& out, int error_number) {
    discard_output(out);
    fail_about(out.name, "write error: %s", std::strerror(error_number));
}

static void commit_or_fail(output_file& out) {
    if (!commit_output(out)) {
        fail_about(out.name, "write error: %s", std::strerror(errno));
    }
}

static void write_song(input_stream& in, uint64_t start, uint64_t length, const std::string& name) {
    output_file out;
    open_output_or_fail(out, name, in);
    if (!copy_song(in, start, length, out)) fail_writing(out, errno);
    commit_or_fail(out);
}

// Songs larger than this are not converted: nothing real comes near, and the conversion holds
// the song in memory.
constexpr uint64_t max_midi_song = uint64_t{64} << 20;

// Writes the Standard MIDI File beside the song `name`; a song that cannot be converted keeps
// its .hmp alone, with a line saying why.
static void write_midi(input_stream& in, uint64_t start, uint64_t length, const std::string& name) {
    const std::string midi_name = name.substr(0, name.size() - 4) + ".mid";
    if (length > max_midi_song) {
        warn_about(name, "not converted to MIDI: the song is larger than 64 MiB");
        return;
    }
    std::vector<uint8_t> song;
    try {
        song.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        warn_about(name, "not converted to MIDI: not enough memory to hold the song");
        return;
    }
    stream_seek(in, start);
    if (!stream_read(in, song.data(), song.size())) fail_input_shrank(in);
    const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size());
    if (midi.smf.empty()) {
        warn_about(name, "not converted to MIDI: %s", midi.why.c_str());
        return;
    }
    output_file out;
    open_output_or_fail(out, midi_name, in);
    if (!write_output(out, midi.smf.data(), midi.smf.size())) fail_writing(out, errno);
    commit_or_fail(out);
    if (!midi.note.empty()) warn_about(name, "%s", midi.note.c_str());
}

void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number) {
    const auto start = static_cast<uint64_t>(position);
    in.anchor = start;  // keeps the song buffered from its signature on, for the copy
    struct anchor_release {
        input_stream& in;
        ~anchor_release() { in.anchor = no_anchor; }
    } release{in};

    stream_seek(in, start + 48);
    uint8_t count_bytes[2];
    const bool have_count = stream_read(in, count_bytes, 2);
    const std::string name = output_path(settings, input_argument, song_number);
    ++song_number;
    if (!have_count) {
        // The header is cut off by the end of the input: no song. The seek to the count may
        // have gone past the end, so step back inside the signature and read on to the end,
        // fewer than 50 bytes.
        stream_seek(in, start + 8);
        while (stream_fill(in, 1)) in.pos = in.length;
        return;
    }

    const auto count = static_cast<uint16_t>(count_bytes[0] | (count_bytes[1] << 8));
    // Wider than the 16-bit count, so that lowering 0x8000 cannot wrap to a large positive one.
    int32_t remaining = static_cast<int16_t>(count);
    int64_t marker = NOT_FOUND;
    do {
        marker = search(in, end_of_track);
        if (marker == NOT_FOUND) break;
        --remaining;
    } while (remaining > 0);
    // Incomplete: the input ended before the last track did, or the count was not positive.
    if (marker == NOT_FOUND || remaining != 0) return;

    // A skipped song leaves the next search to begin here, right after the last FF 2F.
    const uint64_t after_marker = stream_tell(in);
    // The song ends with the byte after the last FF 2F, or with the input if that is missing.
    const uint64_t tracks_end = stream_fill(in, 1) ? after_marker + 1 : after_marker;
    uint64_t length = tracks_end - start;
    std::string no_branch_data;
    if (settings.whole) {
        uint64_t whole_length = 0;
        if (measure_whole_song(in, start, tracks_end, count, whole_length, no_branch_data)) {
            length = whole_length;
        }
        stream_seek(in, after_marker);
    }
    if (length < settings.min_size) return;

    if (!no_branch_data.empty()) {
        warn_about(name, "branch data not read, the song ends at its last track: %s",
                   no_branch_data.c_str());
    }
    progress_clear();
    progress_song_found();
    std::printf("Found hmp-song at position: %" PRIu64 " length: %" PRIu64 " Bytes\n", start,
                length);
    // Flushed per song so the lines of written songs survive an interrupt.
    flush_stdout_or_fail();
    if (settings.list_only) {
        stream_seek(in, start + length);
        return;
    }
    write_song(in, start, length, name);
    if (settings.midi) write_midi(in, start, length, name);
}

void scan_songs(input_stream& in, const std::string& input_argument,
                const scan_settings& settings) {
    int64_t song_number = 0;
    for (;;) {
        const int64_t position = search(in, song_signature);
        if (position == NOT_FOUND) break;
        extract_song(in, position, input_argument, settings, song_number);
    }
}
