#include "extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "hmp_header.h"
#include "search.h"
#include "song_files.h"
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

namespace {

// Copies [from, from + length) of the input to `out` straight from the stream's buffer.
bool copy_song(input_stream& in, uint64_t from, uint64_t length, output_file& out,
               scan_failure& failure) {
    stream_seek(in, from);
    while (length > 0) {
        if (!stream_fill(in, 1)) {
            failure = {scan_failure_kind::input_shrank, in.path, 0};
            return false;
        }
        size_t chunk = stream_buffered(in);
        if (chunk > length) chunk = static_cast<size_t>(length);
        if (!write_output(out, stream_data(in), chunk)) {
            failure = {scan_failure_kind::write_error, out.name, errno};
            return false;
        }
        stream_skip(in, chunk);
        length -= chunk;
    }
    return true;
}

// The song's files come from the stream: the copy from its buffer, where the song still is.
song_source stream_source(input_stream& in) {
    song_source source;
    source.path = in.path;
    source.identity = in.identity;
    source.copy = [&in](output_file& out, uint64_t from, uint64_t length, scan_failure& failure) {
        return copy_song(in, from, length, out, failure);
    };
    source.read = [&in](uint64_t from, uint8_t* destination, size_t n, scan_failure& failure) {
        stream_seek(in, from);
        if (stream_read(in, destination, n)) return true;
        failure = {scan_failure_kind::input_shrank, in.path, 0};
        return false;
    };
    return source;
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
    event.kind = scan_event_kind::song_accepted;
    observe(event);
    if (!settings.list_only) {
        std::string midi_note;
        scan_failure failure;
        if (!write_song_files(stream_source(in), start, length, event.name, settings.midi,
                              event.files, midi_note, failure)) {
            fail_on(failure);
        }
        if (!midi_note.empty()) send_note(event, midi_note, observe);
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
