#include "scan/extract.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "actions/output_file.h"
#include "actions/output_folder.h"
#include "actions/sha256.h"
#include "actions/song_files.h"
#include "console/messages.h"
#include "formats/hmp/hmp_header.h"
#include "formats/hmp/midi_convert.h"
#include "formats/hmp/song_facts.h"
#include "formats/hmp/whole_song.h"
#include "naming/utf8.h"
#include "platform/platform.h"
#include "scan/search.h"

std::string make_output_name(const std::string& input_argument, int64_t number) {
    std::string::size_type dot = input_argument.find('.');
    if (dot == std::string::npos) dot = input_argument.size();
    return numbered_name(input_argument.substr(0, utf8_prefix_length(input_argument, dot, 5)),
                         number);
}

std::string numbered_name(const std::string& prefix, int64_t number) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03" PRId64 ".hmp", number);
    return prefix + digits;
}

std::string output_path(const scan_settings& settings, const std::string& input_argument,
                        int64_t number) {
    const std::string& folder = settings.output_dir;
    if (settings.name_prefix) {
        const std::string name = numbered_name(*settings.name_prefix, number);
        return folder.empty() ? name : join_path(folder, name);
    }
    if (folder.empty()) return make_output_name(input_argument, number);
    const std::string file_name = input_argument.substr(file_name_start(input_argument));
    return join_path(folder, make_output_name(file_name, number));
}

namespace {

// The input ended inside a song that the scan found whole: the file shrank under us.
[[noreturn]] void fail_input_shrank(const input_stream& in) {
    fail_input(in, "the input ended inside a song found before (was it changed?)");
}

// Where a song's bytes go as they are copied: its output file (if one is open), its digest and
// an in-memory copy of at most max_midi_song bytes (when the MIDI file or the song's facts
// need it). A write error is kept, not acted on, so that a stream can finish reading the song
// first.
struct song_sink {
    output_file* out = nullptr;
    int write_error = 0;  // errno of the first failed write; nothing more is written
    bool hashing = false;
    sha256_state hash;
    bool keep_copy = false;
    std::vector<uint8_t> copy;

    song_sink() = default;
    song_sink(const song_sink&) = delete;
    song_sink& operator=(const song_sink&) = delete;
};

void sink_take(song_sink& sink, const uint8_t* data, size_t n) {
    if (sink.hashing) sha256_add(sink.hash, data, n);
    if (sink.keep_copy && sink.copy.size() < max_midi_song) {
        const size_t room = static_cast<size_t>(max_midi_song - sink.copy.size());
        sink.copy.insert(sink.copy.end(), data, data + (n < room ? n : room));
    }
    if (sink.write_error != 0) return;
    if (sink.out != nullptr && !write_output(*sink.out, data, n)) sink.write_error = errno;
}

// Copies [from, from + length) of the input to the sink straight from the stream's buffer.
void copy_song(input_stream& in, uint64_t from, uint64_t length, song_sink& sink) {
    stream_seek(in, from);
    while (length > 0 && sink.write_error == 0) {
        if (!stream_fill(in, 1)) fail_input_shrank(in);
        size_t chunk = stream_buffered(in);
        if (chunk > length) chunk = static_cast<size_t>(length);
        sink_take(sink, stream_data(in), chunk);
        stream_skip(in, chunk);
        length -= chunk;
    }
}

// Opens a new output, or tells that an existing file keeps the name (false), or ends the run
// with the reason.
bool open_output_or_fail(output_file& out, const std::string& name, const input_stream& in,
                         const scan_settings& settings) {
    const existing_name existing =
        settings.no_clobber ? existing_name::keep : existing_name::replace;
    const output_status status = create_output(out, name, in.identity, existing);
    if (status == output_status::created) return true;
    if (status == output_status::exists) return false;
    fail_on(opening_failure(status, errno, name), settings.explain_errors);
}

void commit_or_fail(output_file& out) {
    if (!commit_output(out)) fail_about(out.name, "write error: %s", std::strerror(errno));
}

[[noreturn]] void fail_writing(output_file& out, int error_number) {
    discard_output(out);
    fail_about(out.name, "write error: %s", std::strerror(error_number));
}

void start_sink(song_sink& sink, const scan_settings& settings, bool with_output) {
    sink.hashing = settings.song_facts && with_output;
    if (sink.hashing) sha256_begin(sink.hash);
    sink.keep_copy = settings.song_facts || (settings.midi && with_output);
}

// Records in `event` that `name` was written (and whether it replaced a file) or kept.
void record_output(scan_event& event, const std::string& name, const output_file* written) {
    if (written == nullptr) {
        event.files_kept.push_back(name);
        return;
    }
    event.files.push_back(name);
    if (written->replaces) event.files_replaced.push_back(name);
}

// A file's song, once accepted: copied from the input into its file, unless -n keeps an
// existing one.
void write_song(input_stream& in, uint64_t start, uint64_t length, const scan_settings& settings,
                scan_event& event, song_sink& sink) {
    output_file out;
    if (!open_output_or_fail(out, event.name, in, settings)) {
        record_output(event, event.name, nullptr);
        return;
    }
    sink.out = &out;
    copy_song(in, start, length, sink);
    sink.out = nullptr;
    if (sink.write_error != 0) fail_writing(out, sink.write_error);
    commit_or_fail(out);
    record_output(event, event.name, &out);
}

// At most the first max_midi_song bytes of a file's song, read again from the input.
std::vector<uint8_t> read_song_copy(input_stream& in, uint64_t start, uint64_t length) {
    std::vector<uint8_t> song(static_cast<size_t>(length < max_midi_song ? length : max_midi_song));
    stream_seek(in, start);
    if (!stream_read(in, song.data(), song.size())) fail_input_shrank(in);
    return song;
}

// Writes the Standard MIDI File beside the song from its copy `song` and records it in
// `event`; a song that cannot be converted keeps its .hmp alone, and `why_not` says why.
// `changes` tells what the conversion had to repair or drop, if anything.
void write_midi(const std::vector<uint8_t>& song, uint64_t length, const input_stream& in,
                const scan_settings& settings, scan_event& event, std::string& why_not,
                std::string& changes) {
    if (length > max_midi_song) {
        why_not = "the song is larger than 64 MiB";
        return;
    }
    if (song.size() != length) {
        why_not = "not enough memory to hold the song";
        return;
    }
    const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size());
    if (midi.smf.empty()) {
        why_not = midi.why;
        return;
    }
    const std::string midi_name = event.name.substr(0, event.name.size() - 4) + ".mid";
    output_file out;
    if (!open_output_or_fail(out, midi_name, in, settings)) {
        record_output(event, midi_name, nullptr);
        return;
    }
    if (!write_output(out, midi.smf.data(), midi.smf.size())) fail_writing(out, errno);
    commit_or_fail(out);
    record_output(event, midi_name, &out);
    changes = midi.note;
}

// The output of a song read from a stream, opened at its signature so that its bytes can be
// written as they pass: a temporary file, renamed into place only once the song is accepted.
// Failing to open it is kept until then, so the user sees what a file input shows: the report
// line, then the message, and nothing for a song that is skipped.
struct stream_output {
    output_file out;
    output_status status = output_status::created;
    int error_number = 0;
};

void open_stream_output(stream_output& target, song_sink& sink, const std::string& name,
                        const input_stream& in, const scan_settings& settings) {
    if (!settings.output_dir.empty()) make_output_folder(settings.output_dir);
    const existing_name existing =
        settings.no_clobber ? existing_name::keep : existing_name::replace;
    target.status = create_output(target.out, name, in.identity, existing);
    target.error_number = errno;
    if (target.status == output_status::created) sink.out = &target.out;
}

// Puts the accepted stream song's file in place, or ends the run as a file's song would.
void finish_stream_output(stream_output& target, song_sink& sink, const scan_settings& settings,
                          scan_event& event) {
    if (target.status == output_status::exists) {
        record_output(event, event.name, nullptr);
        return;
    }
    if (target.status != output_status::created) {
        fail_on(opening_failure(target.status, target.error_number, event.name),
                settings.explain_errors);
    }
    sink.out = nullptr;
    if (sink.write_error != 0) fail_writing(target.out, sink.write_error);
    commit_or_fail(target.out);
    record_output(event, event.name, &target.out);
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

// Lets go of what the song held on the stream: the anchor, what was kept, and the tap.
struct song_hold_release {
    input_stream& in;
    ~song_hold_release() {
        stream_anchor(in, no_anchor);
        stream_keep(in, no_anchor);
        if (in.tap) stream_tap_end(in, in.tap_next);
    }
};

}  // namespace

void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number,
                  const scan_observer& observe) {
    const auto start = static_cast<uint64_t>(position);
    stream_anchor(in, start);  // keeps a file's song buffered from its signature on, for the copy
    stream_keep(in, start);    // keeps a stream's header within reach
    song_hold_release release{in};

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

    // A stream's song goes into its file while its markers are sought; a file's is copied once
    // accepted. A count of 0 or less is skipped whatever follows, so it is never written.
    song_sink sink;
    stream_output target;
    const bool streaming = !in.seekable && count > 0;
    if (streaming) {
        if (!settings.list_only) open_stream_output(target, sink, event.name, in, settings);
        start_sink(sink, settings, !settings.list_only);
        stream_tap(in, start, [&sink](const uint8_t* data, size_t n) { sink_take(sink, data, n); });
    }
    // --whole checks the header against the tracks after they are read; a stream has dropped
    // it by then.
    // The branch data is measured for --whole, and for the facts of --json without taking it.
    const bool measure_branch = settings.whole || settings.song_facts;
    song_head head;
    if (measure_branch) {
        read_song_head(in, start, head);
        stream_seek(in, start + first_track_offset);
    }
    stream_keep(in, no_anchor);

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
    if (measure_branch) {
        // What the measurement reads beyond the tracks may be searched again: keep it.
        stream_keep(in, after_search);
        uint64_t whole_length = 0;
        std::string why;
        if (measure_whole_song(in, start, tracks_end, static_cast<uint16_t>(count), head,
                               whole_length, why)) {
            if (settings.whole) length = whole_length;
            if (settings.song_facts) event.branch_data_bytes = whole_length - (tracks_end - start);
        } else if (settings.whole) {
            no_branch_data = why;
        }
    }
    event.length = length;
    if (length < settings.min_size) {
        skip_song(in, event, skip_reason::too_short, after_search, observe);
        return;
    }

    event.resume_offset = start + length;
    if (streaming) stream_tap_end(in, start + length);
    std::vector<uint8_t> song_copy;
    if (streaming) {
        song_copy.swap(sink.copy);
    } else if (settings.song_facts || (settings.midi && !settings.list_only)) {
        try {
            song_copy = read_song_copy(in, start, length);
        } catch (const std::bad_alloc&) {
            song_copy.clear();  // the facts and the MIDI file go without; the song is written
        }
    }
    if (settings.song_facts) event.facts = describe_song(song_copy.data(), song_copy.size());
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
        if (streaming) {
            finish_stream_output(target, sink, settings, event);
        } else {
            start_sink(sink, settings, true);
            sink.keep_copy = false;  // the copy is made above, when needed
            write_song(in, start, length, settings, event, sink);
        }
        if (sink.hashing && !event.files.empty()) event.sha256 = sha256_finish(sink.hash);
        if (settings.midi) {
            std::string why_not;
            std::string changes;
            write_midi(song_copy, length, in, settings, event, why_not, changes);
            if (!why_not.empty()) {
                event.midi_missing = true;
                send_note(event, "not converted to MIDI: " + why_not, observe);
            }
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
