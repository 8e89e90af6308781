#include "extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "hmp_header.h"
#include "messages.h"
#include "midi_convert.h"
#include "output_file.h"
#include "output_folder.h"
#include "search.h"
#include "whole_song.h"

namespace {

// The length in bytes of the UTF-8 sequence that `text` begins with, or 0 when it is not one
// (a stray continuation byte, an overlong or surrogate form, a cut-off sequence).
size_t utf8_sequence_length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t first = byte(at);
    size_t n = 0;
    uint32_t min = 0;
    if (first < 0x80) return 1;
    if (first >= 0xC2 && first <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < n) return 0;
    uint32_t code = first & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// How many bytes the first `count` characters of `text[0, end)` take: characters where the
// whole text is valid UTF-8, so that no character is cut in two; bytes where it is not.
size_t character_prefix(const std::string& text, size_t end, size_t count) {
    size_t at = 0;
    for (size_t i = 0; i < text.size(); i += utf8_sequence_length(text, i)) {
        if (utf8_sequence_length(text, i) == 0) return end < count ? end : count;
    }
    for (; count > 0 && at < end; --count) at += utf8_sequence_length(text, at);
    return at;
}

}  // namespace

std::string make_output_name(const std::string& input_argument, int64_t number) {
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 ".hmp", number);
    return input_argument.substr(0, character_prefix(input_argument, dot, 5)) + digits;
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

namespace {

// The input ended inside a song that the scan found whole: the file shrank under us.
[[noreturn]] void fail_input_shrank(const input_stream& in) {
    fail_input(in, "the input ended inside a song found before (was it changed?)");
}

// Copies [from, from + length) of the input to `out` straight from the stream's buffer.
bool copy_song(input_stream& in, uint64_t from, uint64_t length, output_file& out) {
    stream_seek(in, from);
    while (length > 0) {
        if (!stream_fill(in, 1)) fail_input_shrank(in);
        size_t chunk = stream_buffered(in);
        if (chunk > length) chunk = static_cast<size_t>(length);
        if (!write_output(out, stream_data(in), chunk)) return false;
        stream_skip(in, chunk);
        length -= chunk;
    }
    return true;
}

// Opens a new output, or tells that an existing file keeps the name (false), or ends the run
// with the reason.
bool open_output_or_fail(output_file& out, const std::string& name, const input_stream& in,
                         const scan_settings& settings) {
    const existing_name existing =
        settings.no_clobber ? existing_name::keep : existing_name::replace;
    const char* reason = "a device, FIFO or socket holds the name; nothing written";
    switch (create_output(out, name, in.identity, existing)) {
        case output_status::created:
            return true;
        case output_status::exists:
            return false;
        case output_status::is_input:
            fail_about(name, "this output would overwrite the input file; nothing written");
        case output_status::cannot_create:
            reason = std::strerror(errno);
            [[fallthrough]];
        case output_status::not_a_file:
            if (!settings.explain_errors) fail("Error creating output file!");
            fail("Error creating output file!\nquorvel: %s: %s\n", name.c_str(), reason);
    }
    return false;
}

void commit_or_fail(output_file& out) {
    if (!commit_output(out)) fail_about(out.name, "write error: %s", std::strerror(errno));
}

[[noreturn]] void fail_writing(output_file& out) {
    const int error_number = errno;
    discard_output(out);
    fail_about(out.name, "write error: %s", std::strerror(error_number));
}

// Writes the song and records in `event` whether its file was written, replaced or kept.
void write_song(input_stream& in, uint64_t start, uint64_t length, const scan_settings& settings,
                scan_event& event) {
    output_file out;
    if (!open_output_or_fail(out, event.name, in, settings)) {
        event.files_kept.push_back(event.name);
        return;
    }
    if (!copy_song(in, start, length, out)) fail_writing(out);
    commit_or_fail(out);
    event.files.push_back(event.name);
    if (out.replaces) event.files_replaced.push_back(event.name);
}

// Songs larger than this are not converted: nothing real comes near, and the conversion holds
// the song in memory.
constexpr uint64_t max_midi_song = uint64_t{64} << 20;

// Writes the Standard MIDI File beside the song and records it in `event`; a song that cannot
// be converted keeps its .hmp alone, and `why_not` says why. `changes` tells what the
// conversion had to repair or drop, if anything.
void write_midi(input_stream& in, uint64_t start, uint64_t length, const scan_settings& settings,
                scan_event& event, std::string& why_not, std::string& changes) {
    if (length > max_midi_song) {
        why_not = "the song is larger than 64 MiB";
        return;
    }
    std::vector<uint8_t> song;
    try {
        song.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        why_not = "not enough memory to hold the song";
        return;
    }
    stream_seek(in, start);
    if (!stream_read(in, song.data(), song.size())) fail_input_shrank(in);
    const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size());
    if (midi.smf.empty()) {
        why_not = midi.why;
        return;
    }
    const std::string midi_name = event.name.substr(0, event.name.size() - 4) + ".mid";
    output_file out;
    if (!open_output_or_fail(out, midi_name, in, settings)) {
        event.files_kept.push_back(midi_name);
        return;
    }
    if (!write_output(out, midi.smf.data(), midi.smf.size())) fail_writing(out);
    commit_or_fail(out);
    event.files.push_back(midi_name);
    if (out.replaces) event.files_replaced.push_back(midi_name);
    changes = midi.note;
}

// Tells the observer that the signature gave no song, and leaves the stream at `resume`.
void skip_song(input_stream& in, scan_event& event, skip_reason reason, uint64_t resume,
               const scan_observer& observe) {
    event.kind = scan_event_kind::song_skipped;
    event.reason = reason;
    event.resume_offset = resume;
    stream_seek(in, resume);
    observe(event);
}

void send_note(const scan_event& song, const std::string& text, const scan_observer& observe) {
    scan_event note = song;
    note.kind = scan_event_kind::song_note;
    note.note = text;
    observe(note);
}

}  // namespace

void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number,
                  const scan_observer& observe) {
    const auto start = static_cast<uint64_t>(position);
    stream_anchor(in, start);  // keeps the song buffered from its signature on, for the copy
    struct anchor_release {
        input_stream& in;
        ~anchor_release() { stream_anchor(in, no_anchor); }
    } release{in};

    scan_event event;
    event.offset = start;
    event.song_number = song_number;
    event.name = output_path(settings, input_argument, song_number);
    ++song_number;

    stream_seek(in, start + track_count_offset);
    uint8_t count_bytes[2];
    if (!stream_read(in, count_bytes, sizeof count_bytes)) {
        // The input ends within the header: no song, and nothing left to search. The seek to
        // the count may have gone past the end, so the end is sought from inside the signature.
        stream_seek(in, start + song_signature_size);
        skip_song(in, event, skip_reason::header_cut_off, stream_find_end(in), observe);
        return;
    }
    const int16_t count = hmp_scan_track_count(count_bytes);
    event.tracks = count;

    // Wider than the 16-bit count, so that lowering 0x8000 cannot wrap to a large positive one.
    int32_t remaining = count;
    int64_t marker = NOT_FOUND;
    do {
        marker = search(in, reinterpret_cast<const uint8_t*>(end_of_track), end_of_track_size);
        if (marker == NOT_FOUND) break;
        --remaining;
        ++event.markers_found;
    } while (remaining > 0);
    // The search for the markers stops right after the last FF 2F it found, or at the end of
    // the input; a skipped song lets the next search begin there.
    const uint64_t after_search = stream_tell(in);
    if (count <= 0) {
        skip_song(in, event, skip_reason::no_tracks, after_search, observe);
        return;
    }
    if (marker == NOT_FOUND) {
        skip_song(in, event, skip_reason::input_ended, after_search, observe);
        return;
    }

    // The song ends with the byte after the last FF 2F, or with the input if that is missing.
    const uint64_t tracks_end = stream_fill(in, 1) ? after_search + 1 : after_search;
    uint64_t length = tracks_end - start;
    std::string no_branch_data;
    if (settings.whole) {
        uint64_t whole_length = 0;
        if (measure_whole_song(in, start, tracks_end, static_cast<uint16_t>(count), whole_length,
                               no_branch_data)) {
            length = whole_length;
        }
    }
    event.length = length;
    if (length < settings.min_size) {
        skip_song(in, event, skip_reason::too_short, after_search, observe);
        return;
    }

    event.resume_offset = start + length;
    if (!no_branch_data.empty()) {
        send_note(event, "branch data not read, the song ends at its last track: " + no_branch_data,
                  observe);
    }
    // The folder is made before the song is reported, so that a folder that cannot be made
    // ends the run before any report line claims a song.
    if (!settings.list_only && !settings.output_dir.empty()) {
        make_output_folder(settings.output_dir);
    }
    event.kind = scan_event_kind::song_accepted;
    observe(event);
    if (!settings.list_only) {
        write_song(in, start, length, settings, event);
        if (settings.midi) {
            std::string why_not;
            std::string changes;
            write_midi(in, start, length, settings, event, why_not, changes);
            if (!why_not.empty()) send_note(event, "not converted to MIDI: " + why_not, observe);
            if (!changes.empty()) send_note(event, changes, observe);
        }
        event.kind = scan_event_kind::song_written;
        observe(event);
    }
    stream_seek(in, event.resume_offset);
}

void scan_songs(input_stream& in, const std::string& input_argument, const scan_settings& settings,
                const scan_observer& observe) {
    int64_t song_number = 0;
    for (;;) {
        const int64_t position =
            search(in, reinterpret_cast<const uint8_t*>(song_signature), song_signature_size);
        if (position == NOT_FOUND) break;
        extract_song(in, position, input_argument, settings, song_number, observe);
    }
}
