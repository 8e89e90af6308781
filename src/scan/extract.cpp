#include "scan/extract.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "actions/sha256.h"
#include "console/run_failure.h"
#include "formats/format_table.h"
#include "formats/hmp/hmp_header.h"
#include "inputs/input_reads.h"
#include "scan/search.h"
#include "scan/stream_whole_song.h"

namespace {

// What a song read from a stream keeps of its bytes as they pass, since the stream cannot go
// back to them: a copy to write it from (or to describe it), and its digest; and how many
// passed, so that a listing gives up the songs a writing run cannot hold.
struct stream_spool {
    std::vector<uint8_t> bytes;
    uint64_t most = 0;    // bytes kept at most
    uint64_t passed = 0;  // bytes of the song that passed
    bool hashing = false;
    sha256_state hash;
};

void spool_take(stream_spool& spool, const uint8_t* data, size_t n) {
    if (spool.hashing) sha256_add(spool.hash, data, n);
    spool.passed += n;
    const uint64_t room = spool.most - spool.bytes.size();
    spool.bytes.insert(spool.bytes.end(), data, data + (n < room ? n : static_cast<size_t>(room)));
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

// The most a song at `offset` may hold: the size of the archive entry it opens, if any.
uint64_t entry_bound(const song_namer& namer, uint64_t offset) {
    const named_entry* named = song_entry(namer, offset);
    return named != nullptr ? named->entry.size : unbounded_song;
}

void skip_song(input_stream& in, const input_songs& songs, scan_event& event, skip_reason reason,
               uint64_t resume) {
    event.kind = scan_event_kind::song_skipped;
    event.reason = reason;
    event.resume_offset = resume;
    stream_seek(in, resume);
    tell_skipped(songs, event);
}

// Hands the accepted song's work on, to be told in its turn, or tells it now.
void act_on(input_stream& in, const input_songs& songs, song_work& work) {
    if (songs.hand_on) {
        songs.hand_on(work);
    } else if (!tell_song(songs, work)) {
        if (in.failures_recoverable && is_input_failure(work.failure)) {
            throw input_failure{in.path, input_failure_reason(work.failure)};
        }
        fail_on(work.failure, songs.settings->explain_errors);
    }
}

}  // namespace

void extract_song(input_stream& in, int64_t position, const input_songs& songs,
                  int64_t& song_number) {
    const scan_settings& settings = *songs.settings;
    const auto start = static_cast<uint64_t>(position);
    stream_anchor(in, start);  // keeps a file's song buffered from its signature on
    stream_keep(in, start);    // keeps a stream's header within reach
    song_hold_release release{in};

    scan_event event;
    event.offset = start;
    event.song_number = song_number;
    ++song_number;

    stream_seek(in, start + track_count_offset);
    uint8_t count_bytes[2];
    if (!stream_read(in, count_bytes, sizeof count_bytes)) {
        // The input ends within the header: no song, and nothing left to search. The seek to
        // the count may have gone past the end, so the end is sought from inside the signature.
        stream_seek(in, start + song_signature_size);
        skip_song(in, songs, event, skip_reason::header_cut_off, stream_find_end(in));
        return;
    }
    hmp_track_scan found;
    found.start = start;
    found.tracks = hmp_scan_track_count(count_bytes);
    event.tracks = found.tracks;

    // A stream's song is kept as it passes, since it is read only once; a listing only counts
    // its bytes. A count of 0 or less is skipped whatever follows, so it is never kept.
    stream_spool spool;
    const bool streaming = !in.seekable && found.tracks > 0;
    if (streaming) {
        // Only a song to be written must be whole; the facts make do with its first bytes.
        spool.most = !settings.list_only   ? max_stream_song
                     : settings.song_facts ? max_midi_song
                                           : 0;
        spool.hashing = settings.song_facts || settings.dedupe;
        if (spool.hashing) sha256_begin(spool.hash);
        stream_tap(in, start,
                   [&spool](const uint8_t* data, size_t n) { spool_take(spool, data, n); });
    }
    // --whole checks the header against the tracks after they are read; a stream has dropped
    // it by then.
    song_head head;
    if (settings.whole || settings.song_facts) {
        read_song_head(in, start, head);
        stream_seek(in, start + first_track_offset);
    }
    stream_keep(in, no_anchor);

    // Wider than the 16-bit count, so that lowering 0x8000 cannot wrap to a large positive one.
    int32_t remaining = found.tracks;
    int64_t marker = NOT_FOUND;
    do {
        marker = search(in, reinterpret_cast<const uint8_t*>(end_of_track), end_of_track_size);
        if (marker == NOT_FOUND) break;
        --remaining;
        ++found.markers_found;
    } while (remaining > 0);
    found.all_found = marker != NOT_FOUND;
    // The search for the markers stops right after the last FF 2F it found, or at the end of
    // the input.
    found.after_search = stream_tell(in);
    found.byte_after = found.all_found && found.tracks > 0 && stream_fill(in, 1);

    const whole_song_measure measure = [&](uint64_t tracks_end, uint64_t& whole_length,
                                           std::string& why) {
        // What the measurement reads beyond the tracks may be searched again: keep it.
        stream_keep(in, found.after_search);
        return measure_whole_song(in, start, tracks_end, static_cast<uint16_t>(found.tracks), head,
                                  whole_length, why, entry_bound(songs.namer, start));
    };
    std::string note;
    if (!format_entry(song_format::hmp)
             .decide_after_markers(found, settings, measure, event, note)) {
        stream_seek(in, event.resume_offset);
        tell_skipped(songs, event);
        return;
    }

    song_source source;
    source.path = in.path;
    source.identity = in.identity;
    if (streaming) {
        stream_tap_end(in, event.resume_offset);
        if (spool.passed > max_stream_song) {
            // Given up, said aloud, by a listing as by a writing run; the scan goes on after it,
            // as after a song written.
            event.kind = scan_event_kind::song_skipped;
            event.reason = skip_reason::too_long_for_stream;
            name_song(songs, event);
            scan_event lost = event;
            lost.kind = scan_event_kind::song_note;
            lost.note = "not written: " + describe_skip(event);
            songs.observe(lost);
            stream_seek(in, event.resume_offset);
            songs.observe(event);
            return;
        }
        if (spool.hashing) event.sha256 = sha256_finish(spool.hash);
        source.bytes = spool.bytes.data();
        source.bytes_from = start;
        source.bytes_size = spool.bytes.size();
    } else {
        source.fd = in.fd;
    }
    song_work work;
    prepare_song(songs, source, event, note, work);
    act_on(in, songs, work);
    stream_seek(in, event.resume_offset);
}

namespace {

// A song whose format walks its bytes to its end, read from the file at offsets or ahead in
// the stream's look-back.
void take_walked_song(input_stream& in, int64_t position, const song_format_entry& entry,
                      const input_songs& songs, int64_t& song_number, walk_memo& memo) {
    const auto start = static_cast<uint64_t>(position);
    scan_event event;
    event.offset = start;
    event.song_number = song_number;
    ++song_number;

    uint64_t most = entry.most_walked;
    song_bytes_reader read;
    if (in.seekable) {
        read = [&in, start](uint64_t off, uint8_t* dst, size_t n) -> size_t {
            const int64_t got = read_fully_at(in.fd, dst, n, start + off);
            if (got < 0) fail_input(in, std::string("read error: ") + std::strerror(errno));
            return static_cast<size_t>(got);
        };
    } else {
        // A stream keeps the song within reach while it is measured: the scan goes back to
        // right after the signature when it is no song.
        stream_keep(in, start);
        if (in.lookback < most) most = in.lookback;
        read = [&in, start](uint64_t off, uint8_t* dst, size_t n) -> size_t {
            stream_seek(in, start + off);
            stream_read(in, dst, n);
            const uint64_t at = stream_tell(in);
            return at > start + off ? static_cast<size_t>(at - (start + off)) : 0;
        };
    }
    song_hold_release release{in};
    event.format = entry.signature.format;
    std::vector<uint8_t> bytes;
    if (!entry.decide_walked(read, most, *songs.settings, memo, event, bytes)) {
        stream_seek(in, event.resume_offset);
        tell_skipped(songs, event);
        return;
    }
    song_source source;
    source.path = in.path;
    source.identity = in.identity;
    source.bytes = bytes.data();
    source.bytes_from = start;
    source.bytes_size = bytes.size();
    song_work work;
    prepare_song(songs, source, event, "", work);
    act_on(in, songs, work);
    stream_seek(in, event.resume_offset);
}

}  // namespace

void take_song(input_stream& in, int64_t position, song_format format, const input_songs& songs,
               int64_t& song_number, walk_memo& memo) {
    const song_format_entry& entry = format_entry(format);
    if (entry.end == song_end::walked) {
        take_walked_song(in, position, entry, songs, song_number, memo);
    } else {
        extract_song(in, position, songs, song_number);
    }
}

void scan_songs(input_stream& in, const input_songs& songs) {
    int64_t song_number = 0;
    walk_memo memo;
    const song_formats& formats = songs.settings->formats;
    for (;;) {
        song_format format = song_format::hmp;
        const int64_t position = search_signature(in, formats, format);
        if (position == NOT_FOUND) break;
        take_song(in, position, format, songs, song_number, memo);
    }
}

namespace {

input_songs songs_of(const std::string& input_argument, const scan_settings& settings,
                     const scan_observer& observe) {
    input_songs songs;
    songs.settings = &settings;
    songs.namer = make_song_namer(settings, input_argument);
    songs.observe = observe;
    return songs;
}

}  // namespace

void scan_songs(input_stream& in, const std::string& input_argument, const scan_settings& settings,
                const scan_observer& observe) {
    scan_songs(in, songs_of(input_argument, settings, observe));
}

void extract_song(input_stream& in, int64_t position, const std::string& input_argument,
                  const scan_settings& settings, int64_t& song_number,
                  const scan_observer& observe) {
    extract_song(in, position, songs_of(input_argument, settings, observe), song_number);
}
