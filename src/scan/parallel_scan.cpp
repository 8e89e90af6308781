#include "scan/parallel_scan.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "actions/song_writers.h"
#include "core/read_buffer.h"
#include "formats/format_table.h"
#include "formats/hmp/hmp_header.h"
#include "formats/hmp/whole_song.h"
#include "inputs/input_reads.h"
#include "scan/count_pipeline.h"
#include "scan/extract.h"
#include "scan/pattern_counts.h"
#include "scan/search.h"

namespace {

// A failure on the scanning thread, carried out to where the threads are stopped.
struct scan_stopped {
    scan_failure failure;
};

// Bytes of the input read again, from `from` on.
struct read_span {
    read_buffer bytes;
    uint64_t from = 0;
};

// Phase two: the scan's decisions, taken in order on one thread.
struct resolver {
    const input_stream& in;
    const scan_settings& settings;
    const parallel_geometry& g;
    song_writers& writers;
    const song_namer& namer;
    int64_t song_number = 0;
    uint64_t next_search = 0;  // where the signature search goes on
    bool in_song = false;      // the end-of-track pairs of `song` are being counted
    scan_event song;
    int32_t needed = 0;        // pairs still to find for it
    uint64_t pair_search = 0;  // where its pair search goes on
    // Bytes read again: the last two spans read, so that a song's header and its end stay in
    // hand while --json and --whole measure its branch data.
    read_span spans[2];
    int newest = 0;  // of `spans`
    walk_memo memo;  // what the walks of the input's songs proved, kept from one to the next
};

// The bytes [from, to) of the input, read again.
const uint8_t* read_again(resolver& r, uint64_t from, uint64_t to) {
    // A song's signature, track count and first track data are usually in one block: each
    // block is read once, whole, with the few bytes after it where a pattern may end.
    for (int i : {r.newest, 1 - r.newest}) {
        const read_span& span = r.spans[i];
        if (from >= span.from && to <= span.from + span.bytes.size()) {
            r.newest = i;
            return span.bytes.data() + (from - span.from);
        }
    }
    r.newest = 1 - r.newest;
    read_span& span = r.spans[r.newest];
    const uint64_t block_start = from - from % r.g.block_size;
    const uint64_t end = std::min<uint64_t>(
        std::max<uint64_t>(to, block_start + r.g.block_size + song_signature_size), r.in.size);
    span.bytes.resize(static_cast<size_t>(end - block_start));
    span.from = block_start;
    const int64_t got = read_fully_at(r.in.fd, span.bytes.data(), span.bytes.size(), block_start);
    if (got != static_cast<int64_t>(span.bytes.size())) {
        span.bytes.clear();
        throw scan_stopped{read_failure(r.in.path, got)};
    }
    return span.bytes.data() + (from - block_start);
}

[[noreturn]] void input_changed(const resolver& r) {
    throw scan_stopped{{scan_failure_kind::input_changed, r.in.path, 0}};
}

void skip_song(resolver& r, skip_reason reason, uint64_t resume) {
    r.song.kind = scan_event_kind::song_skipped;
    r.song.reason = reason;
    r.song.resume_offset = resume;
    r.next_search = resume;
    r.in_song = false;
    add_skipped(r.writers, r.song);
}

// Where a search that stands at `position` goes on within the window: [from, window_end) of the
// input; false when the window lies wholly behind it.
bool search_span(const resolver& r, const window_counts& w, uint64_t position, uint64_t& from,
                 uint64_t& window_end) {
    const uint64_t window_start = w.first_block * r.g.block_size;
    window_end = std::min<uint64_t>(window_start + w.blocks * r.g.block_size, r.in.size);
    from = std::max(position, window_start);
    return from < window_end;
}

// The first signature at or after the search position within the window, with its format, and
// the marks of its block when they tell it (nullptr when the block was read again).
bool find_signature(resolver& r, const window_counts& w, uint64_t& found, song_format& format,
                    const block_marks*& marks) {
    const uint64_t size = r.in.size;
    uint64_t from = 0;
    uint64_t window_end = 0;
    marks = nullptr;
    if (!search_span(r, w, r.next_search, from, window_end)) return false;
    for (uint64_t b = from / r.g.block_size; b < w.first_block + w.blocks; ++b) {
        if (w.signatures[b - w.first_block] == 0) continue;
        const uint64_t block_start = b * r.g.block_size;
        if (from <= block_start) {  // the block's first signature is the one
            marks = &w.marks[b - w.first_block];
            found = block_start + marks->signature;
            format = marks->signature_format;
            return true;
        }
        const uint64_t block_end = std::min<uint64_t>(block_start + r.g.block_size, size);
        const uint64_t lo = std::max(from, block_start);
        const uint64_t hi = std::min<uint64_t>(block_end + longest_signature_size - 1, size);
        const uint8_t* p = read_again(r, lo, hi);
        const uint8_t* hit = find_signature(p, hi - lo, r.settings.formats, format);
        if (hit != nullptr && lo + static_cast<uint64_t>(hit - p) < block_end) {
            found = lo + static_cast<uint64_t>(hit - p);
            return true;
        }
        if (lo == block_start) input_changed(r);  // counted, but not there now
    }
    r.next_search = window_end;
    return false;
}

// A song whose format walks its bytes is decided at its signature: its bytes are read from the
// file, as far as the walk goes, and the search goes on after it (or after the signature when
// it is no song).
void take_walked_song(resolver& r, uint64_t position, const song_format_entry& entry) {
    r.song = scan_event{};
    r.song.offset = position;
    r.song.song_number = r.song_number;
    ++r.song_number;
    const input_stream& in = r.in;
    const song_bytes_reader read = [&in, position](uint64_t off, uint8_t* dst, size_t n) {
        // Only the bytes the input had when opened, as the counts saw it.
        if (off >= in.size - position) return size_t{0};
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, in.size - position - off));
        const int64_t got = read_fully_at(in.fd, dst, wanted, position + off);
        if (got != static_cast<int64_t>(wanted)) throw scan_stopped{read_failure(in.path, got)};
        return wanted;
    };
    r.song.format = entry.signature.format;
    std::vector<uint8_t> bytes;
    const bool accepted =
        entry.decide_walked(read, entry.most_walked, r.settings, r.memo, r.song, bytes);
    r.next_search = r.song.resume_offset;
    if (accepted) {
        add_song(r.writers, r.song, "");
    } else {
        add_skipped(r.writers, r.song);
    }
}

void start_song(resolver& r, uint64_t position, const block_marks* marks) {
    r.song = scan_event{};
    r.song.offset = position;
    r.song.song_number = r.song_number;
    ++r.song_number;
    if (position + first_track_offset > r.in.size) {
        skip_song(r, skip_reason::header_cut_off, r.in.size);
        return;
    }
    const int16_t count = hmp_scan_track_count(
        marks != nullptr && marks->track_count_read
            ? marks->track_count
            : read_again(r, position + track_count_offset, position + first_track_offset));
    r.song.tracks = count;
    r.needed = count > 0 ? count : 1;  // the search for a marker is made once in any case
    r.pair_search = position + first_track_offset;
    r.in_song = true;
}

// The needed-th end-of-track pair from the pair search's position within the window.
bool find_pairs(resolver& r, const window_counts& w, uint64_t& found) {
    const uint64_t size = r.in.size;
    uint64_t from = 0;
    uint64_t window_end = 0;
    if (!search_span(r, w, r.pair_search, from, window_end)) return false;
    const auto* pair = reinterpret_cast<const uint8_t*>(end_of_track);
    for (uint64_t b = from / r.g.block_size; b < w.first_block + w.blocks; ++b) {
        size_t n = w.pairs[b - w.first_block];
        if (n == 0) continue;
        const uint64_t block_start = b * r.g.block_size;
        const uint64_t block_end = std::min<uint64_t>(block_start + r.g.block_size, size);
        const uint64_t lo = std::max(from, block_start);
        const uint64_t hi = std::min<uint64_t>(block_end + 1, size);
        if (n <= pairs_marked) {
            // Every pair of the block is marked: those from the search position on are told
            // without reading the block again.
            const block_marks& marks = w.marks[b - w.first_block];
            size_t first = 0;
            while (first < n && block_start + marks.pairs[first] < lo) ++first;
            const auto here = static_cast<int32_t>(n - first);
            if (here < r.needed) {
                r.needed -= here;
                r.song.markers_found += here;
                continue;
            }
            found = block_start + marks.pairs[first + static_cast<size_t>(r.needed) - 1];
            r.song.markers_found += r.needed;
            r.needed = 0;
            return true;
        }
        const uint8_t* p = nullptr;
        if (lo > block_start) {  // the count includes pairs before the search position
            p = read_again(r, lo, hi);
            const uint64_t last_start = block_end < size ? block_end : size - 1;
            n = last_start > lo ? count_end_of_track_pairs(p, last_start - lo) : 0;
        }
        if (n < static_cast<size_t>(r.needed)) {
            r.needed -= static_cast<int32_t>(n);
            r.song.markers_found += static_cast<int32_t>(n);
            continue;
        }
        if (p == nullptr) p = read_again(r, lo, hi);
        const uint8_t* q = p;
        for (int32_t k = r.needed;; --k) {
            const uint8_t* hit =
                find_pattern(q, static_cast<size_t>(p + (hi - lo) - q), pair, end_of_track_size);
            if (hit == nullptr || lo + static_cast<uint64_t>(hit - p) >= block_end) {
                input_changed(r);
            }
            if (k == 1) {
                found = lo + static_cast<uint64_t>(hit - p);
                r.song.markers_found += r.needed;
                r.needed = 0;
                return true;
            }
            q = hit + end_of_track_size;
        }
    }
    r.pair_search = window_end;
    return false;
}

// What the pair search found for the song being counted, when it stopped at `after_search`.
hmp_track_scan track_scan_of(const resolver& r, uint64_t after_search) {
    hmp_track_scan found;
    found.start = r.song.offset;
    found.tracks = static_cast<int16_t>(r.song.tracks);
    found.markers_found = r.song.markers_found;
    found.after_search = after_search;
    return found;
}

// The song whose last end-of-track pair begins at `last_pair`, decided as the streaming scan
// decides it.
void finish_song(resolver& r, uint64_t last_pair) {
    const uint64_t size = r.in.size;
    const uint64_t start = r.song.offset;
    hmp_track_scan found = track_scan_of(r, last_pair + end_of_track_size);
    found.all_found = true;
    found.byte_after = found.after_search < size;
    const named_entry* entry = song_entry(r.namer, start);
    const uint64_t most_length = entry != nullptr ? entry->entry.size : unbounded_song;
    const whole_song_measure measure = [&r, start, size, most_length](uint64_t tracks_end,
                                                                      uint64_t& whole_length,
                                                                      std::string& why) {
        const byte_reader read = [&r, start, size](uint64_t offset, uint8_t* destination,
                                                   size_t n) {
            if (offset > size - start || n > size - start - offset) return false;
            const uint8_t* p = read_again(r, start + offset, start + offset + n);
            std::copy(p, p + n, destination);
            return true;
        };
        return measure_whole_song(read, tracks_end - start, static_cast<uint16_t>(r.song.tracks),
                                  whole_length, why, most_length);
    };
    std::string note;
    // For --json alone the length does not depend on the branch data: a writer measures it,
    // reading the file itself, and this thread goes on resolving.
    const bool writer_measures = r.settings.song_facts && !r.settings.whole;
    const bool accepted =
        format_entry(song_format::hmp)
            .decide_after_markers(found, r.settings, writer_measures ? nullptr : measure, r.song,
                                  note);
    r.next_search = r.song.resume_offset;
    r.in_song = false;
    if (accepted) {
        r.song.branch_data_unmeasured = writer_measures;
        add_song(r.writers, r.song, std::move(note));
    } else {
        add_skipped(r.writers, r.song);
    }
}

void resolve_window(resolver& r, const window_counts& w) {
    for (;;) {
        if (r.in_song) {
            uint64_t last_pair = 0;
            if (!find_pairs(r, w, last_pair)) return;
            finish_song(r, last_pair);
            continue;
        }
        uint64_t position = 0;
        song_format format = song_format::hmp;
        const block_marks* marks = nullptr;
        if (!find_signature(r, w, position, format, marks)) return;
        const song_format_entry& entry = format_entry(format);
        if (entry.end == song_end::walked) {
            take_walked_song(r, position, entry);
        } else {
            start_song(r, position, marks);
        }
    }
}

// The input ended while the song's end-of-track pairs were still being counted.
void finish_input(resolver& r) {
    if (!r.in_song) return;
    const hmp_track_scan found = track_scan_of(r, r.in.size);
    std::string note;
    format_entry(song_format::hmp).decide_after_markers(found, r.settings, nullptr, r.song, note);
    r.in_song = false;
    add_skipped(r.writers, r.song);
}

// The threads that count and those that write the songs, for `jobs` threads, as measured on
// 15 cores with the 1 GiB image of 2,000 songs:
// - Listing needs no writer; listing with the songs' facts (--json: a SHA-256 and a duration)
//   costs a writer no file, and an eighth fewer writers than counting threads keep up (24.8 to
//   25.4 ms, against 27.7 with six counting and eight writing, 28.2 with five writing).
// - A MIDI file or an audio render takes as many writers as count.
// - The facts of a written song make the writers what the run waits for: a quarter of the
//   counting threads give way to them.
// - A song that is only copied costs its writer little but the file's creation and renaming,
//   both queued on the output folder's lock: three quarters as many writers keep up and leave
//   the counting its cores, though never fewer than two where two count: on two cores a lone
//   writer is what the run waits for.
struct thread_split {
    unsigned counting = 1;
    unsigned writing = 0;
};

thread_split split_threads(const scan_settings& settings, unsigned jobs) {
    if (settings.list_only) return {jobs, settings.song_facts ? jobs - jobs / 8 : 0};
    if (settings.midi || settings.render.format != audio_format::none) return {jobs, jobs};
    if (settings.song_facts || settings.dedupe) return {jobs - jobs / 4, jobs};
    return {jobs, std::max(std::min(jobs, 2u), jobs - jobs / 4)};
}

}  // namespace

void scan_parallel(input_stream& in, const input_songs& songs, unsigned jobs,
                   const parallel_geometry& geometry) {
    if (jobs < 1) jobs = 1;
    const scan_settings& settings = *songs.settings;
    song_writers writers;
    song_source source;
    source.path = in.path;
    source.identity = in.identity;
    source.fd = in.fd;
    source.size = in.size;
    const thread_split threads = split_threads(settings, jobs);
    start_song_writers(writers, threads.writing, songs, source);
    count_pipeline counting{in, geometry, settings.formats};
    bool counting_started = false;
    try {
        counting_started = start_counting(counting, threads.counting);
    } catch (const std::bad_alloc&) {
        stop_song_writers(writers);  // never left running as the failure goes up
        throw;
    }
    if (!counting_started) {
        // No thread to count with: the streaming scan does it all, on this thread.
        stop_song_writers(writers);
        scan_songs(in, songs);
        return;
    }
    scan_failure failure;
    try {
        resolver r{in, settings, geometry, writers, songs.namer, 0, 0, false, {}, 0, 0, {}, 0, {}};
        for (read_span& span : r.spans)
            span.bytes.reserve(geometry.block_size + song_signature_size);
        for (uint64_t w = 0; w < counting.windows; ++w) {
            scan_failure counting_failure;
            const window_counts* counted = counted_window(counting, w, counting_failure);
            if (counted == nullptr) throw scan_stopped{counting_failure};
            const window_counts& counts = *counted;
            resolve_window(r, counts);
            const uint64_t end = (counts.first_block + counts.blocks) * geometry.block_size;
            release_window(counting, w);
            if (!send_ready_events(writers, false))
                throw scan_stopped{song_writers_failure(writers)};
            if (in.on_refill != nullptr) in.on_refill(std::min(end, in.size));
        }
        finish_input(r);
    } catch (const scan_stopped& stopped) {
        failure = stopped.failure;
    } catch (const std::bad_alloc&) {
        failure = {scan_failure_kind::no_scan_memory, in.path, ENOMEM};
    }
    join_counting(counting);
    // What was decided before a failure is still reported, as the sequential scan would; a song
    // that could not be written comes first, as it would have stopped the sequential scan.
    if (!send_ready_events(writers, true)) failure = song_writers_failure(writers);
    stop_song_writers(writers);
    if (in.failures_recoverable && is_input_failure(failure)) {
        throw input_failure{failure.name, input_failure_reason(failure)};
    }
    if (failure.kind != scan_failure_kind::none) fail_on(failure, settings.explain_errors);
    stream_seek(in, in.size);
}

void scan_parallel(input_stream& in, const std::string& input_argument,
                   const scan_settings& settings, unsigned jobs, const scan_observer& observe,
                   const parallel_geometry& geometry) {
    input_songs songs;
    songs.settings = &settings;
    songs.namer = make_song_namer(settings, input_argument);
    songs.observe = observe;
    scan_parallel(in, songs, jobs, geometry);
}
