#include "formats/hmi/hmi_song.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "formats/midi/track_events.h"

namespace {

uint32_t u32_of(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t u32_at(const std::vector<uint8_t>& b, uint64_t at) {
    return u32_of(b.data() + at);
}

// The song's bytes read so far, from its signature on (or from `from` on): grown as the walk
// needs more.
struct song_buffer {
    const song_bytes_reader& read;
    uint64_t most;
    std::vector<uint8_t>& bytes;
    uint64_t from = 0;         // the song offset of bytes[0]
    bool input_ended = false;  // a read came back short: the input holds no more

    // One past the song offset of the last byte held.
    uint64_t end() const { return from + bytes.size(); }

    // Makes the bytes up to song offset `n` available, reading none at `most` or past it. False
    // when the input or the limit ends first; whatever there was stays.
    bool reach(uint64_t n) {
        const uint64_t want = std::min<uint64_t>(n, most);
        // In steps that at most double what is held, so that a claim far past the end of the
        // input costs memory in proportion to the input, not to the claim.
        while (end() < want && !input_ended) {
            const size_t had = bytes.size();
            const uint64_t step = std::max<uint64_t>(had, uint64_t{64} << 10);
            bytes.resize(static_cast<size_t>(std::min<uint64_t>(want - from, had + step)));
            const size_t asked = bytes.size() - had;
            const size_t got = read(from + had, bytes.data() + had, asked);
            bytes.resize(had + got);
            if (got < asked) input_ended = true;
        }
        return end() >= n;
    }

    // The fault for bytes that could not be reached.
    hmi_fault short_of() const {
        return input_ended ? hmi_fault::input_ended : hmi_fault::too_long;
    }
};

// The most of a song that is read, for reasons: "the first 64 MiB of the song, the most read".
std::string most_read(uint64_t most) {
    const std::string size = most >= (uint64_t{1} << 20) && most % (uint64_t{1} << 20) == 0
                                 ? std::to_string(most >> 20) + " MiB"
                                 : std::to_string(most) + " bytes";
    return "the first " + size + " of the song, the most read of one";
}

std::string at_byte(uint64_t at) {
    return " at byte " + std::to_string(at) + " of the song";
}

std::atomic<uint64_t> track_bytes_walked{0};

// Where a walk of a track stands between reads of its bytes: the song offset of the event it
// reads next, and the running status there.
struct walk_point {
    uint64_t pos = 0;
    uint8_t running = 0;
};

enum class walk_stop { ended, fault, cut_off };

// Walks track `index` from `point` over the song's bytes [origin, end), held at `data`: to its
// end-of-track event (its end in `tracks_end`), to a fault (its reason in `why`), or to the end
// of the bytes, where more bytes might complete the event (cut_off). Leaves `point` at the start
// of the event it stopped at, from where a walk over more bytes goes on as this one would have.
walk_stop walk_from(const uint8_t* data, uint64_t origin, uint64_t end, uint32_t index,
                    walk_point& point, uint64_t& tracks_end, std::string& why) {
    hmp_track_reader reader =
        track_events(data, point.pos - origin, end - origin, index, event_dialect::hmi);
    reader.running = point.running;
    reader.origin = origin;
    const uint64_t from = point.pos;
    hmp_event e;
    walk_stop stop = walk_stop::cut_off;
    for (;;) {
        point = {origin + reader.pos, reader.running};
        if (!next_hmp_event(reader, e, why)) {
            stop = reader.cut_off ? walk_stop::cut_off : walk_stop::fault;
            break;
        }
        if (e.kind == hmp_event_kind::end_of_track) {
            tracks_end = origin + reader.pos;
            stop = walk_stop::ended;
            break;
        }
    }
    track_bytes_walked.fetch_add(point.pos - from, std::memory_order_relaxed);
    return stop;
}

// Walks track `index` from `point` as walk_from does, over the song's bytes up to song offset
// `end` read in windows from `point` on: those before were walked already. `input_ended` when
// the input ends before `end`.
walk_stop walk_windows(const song_bytes_reader& read, uint64_t end, uint32_t index,
                       walk_point& point, uint64_t& tracks_end, bool& input_ended,
                       std::string& why) {
    std::vector<uint8_t> window;
    uint64_t size = uint64_t{64} << 10;
    for (;;) {
        const uint64_t from = point.pos;
        const uint64_t want = from < end ? std::min(size, end - from) : 0;
        window.resize(static_cast<size_t>(want));
        const size_t got = want > 0 ? read(from, window.data(), window.size()) : 0;
        input_ended = got < want;
        if (want == 0) {  // at the end: whether the input ends before it
            uint8_t probe = 0;
            input_ended = read(end - 1, &probe, 1) < 1;
        }
        const walk_stop stop =
            walk_from(window.data(), from, from + got, index, point, tracks_end, why);
        if (stop != walk_stop::cut_off || input_ended || from + got >= end) return stop;
        // An event longer than the window takes a larger one.
        size = point.pos == from ? size * 2 : std::max<uint64_t>(size, uint64_t{1} << 20);
    }
}

// Where the memo proves a walk of the events at input offset `events` stands, if it does.
const walk_proof* find_proof(const walk_memo* memo, uint64_t events) {
    if (memo == nullptr) return nullptr;
    const auto found = memo->proofs.find(events);
    return found == memo->proofs.end() ? nullptr : &found->second;
}

// Keeps the proof that the events at song offset `events` of the signature at input offset `at`
// walk to `point`, for the scan's signatures after it. Proofs of tracks that begin before `at` are
// dropped: a table points only past its signature. Full, the memo drops its shortest proof for a
// longer one, so that the proofs it keeps are the walks that cost most to repeat: with the proofs
// that do not overlap each 16 KiB or more, the 64 MiB a song reaches holds fewer than it can keep.
void keep_proof(walk_memo* memo, uint64_t at, uint64_t song_events, walk_point point) {
    if (memo == nullptr || point.pos <= song_events) return;
    const uint64_t events = at + song_events;
    const uint64_t boundary = at + point.pos;
    const uint64_t length = point.pos - song_events;
    const auto held = memo->proofs.find(events);
    if (held != memo->proofs.end()) {
        if (held->second.boundary >= boundary) return;
        // The same node, its key changed: nothing is allocated.
        auto node = memo->by_length.extract({held->second.boundary - events, events});
        node.value().first = length;
        memo->by_length.insert(std::move(node));
        held->second = {boundary, point.running};
        return;
    }
    while (!memo->proofs.empty() && memo->proofs.begin()->first < at) {
        const auto& [behind, proof] = *memo->proofs.begin();
        memo->by_length.erase({proof.boundary - behind, behind});
        memo->proofs.erase(memo->proofs.begin());
    }
    if (memo->proofs.size() >= walk_memo_proofs) {
        const auto shortest = memo->by_length.begin();
        if (shortest->first >= length) return;
        memo->proofs.erase(shortest->second);
        memo->by_length.erase(shortest);
    }
    // A proof saves time only: one that memory cannot be found for is not kept.
    try {
        const auto kept = memo->proofs.emplace(events, walk_proof{boundary, point.running}).first;
        try {
            memo->by_length.insert({length, events});
        } catch (const std::bad_alloc&) {
            memo->proofs.erase(kept);
        }
    } catch (const std::bad_alloc&) {
    }
}

// Walks track `index` of the song at input offset `at`, a track before the last, whose events
// lie in [from, end) of the song: over the bytes held at `held` from song offset `base` on, or,
// with none held, over the bytes read in windows; from where `memo` proves the walk stands. None
// when its end-of-track event ends exactly at `end`.
hmi_fault walk_inner_track(const song_bytes_reader& read, const uint8_t* held, uint64_t base,
                           uint64_t from, uint64_t end, uint32_t index, uint64_t at,
                           walk_memo* memo, std::string& why) {
    walk_point point{from, 0};
    if (const walk_proof* proof = find_proof(memo, at + from)) {
        point = {proof->boundary - at, proof->running};
    }
    uint64_t tracks_end = 0;
    walk_stop stop = walk_stop::cut_off;  // proven to run on to `end` or past it
    if (point.pos < end) {
        bool input_ended = false;
        stop = held != nullptr
                   ? walk_from(held, base, end, index, point, tracks_end, why)
                   : walk_windows(read, end, index, point, tracks_end, input_ended, why);
        keep_proof(memo, at, from, point);
    }
    if (stop == walk_stop::cut_off) {
        why = "track " + std::to_string(index) + " runs into the next track at byte " +
              std::to_string(end) + " of the song without its end";
        return hmi_fault::bad_track;
    }
    if (stop == walk_stop::fault) return hmi_fault::bad_track;
    if (tracks_end != end) {
        why = "track " + std::to_string(index) + " ends" + at_byte(tracks_end) +
              ", not where the next track begins (" + std::to_string(end) + ")";
        return hmi_fault::bad_track;
    }
    return hmi_fault::none;
}

hmi_fault measure(const song_bytes_reader& read, uint64_t most, uint64_t at, walk_memo* memo,
                  hmi_song& song, std::string& why) {
    song = hmi_song{};
    song_buffer buffer{read, most, song.bytes};
    if (!buffer.reach(hmi_header_size)) {
        why = "the input ends inside its header, before the track table";
        return hmi_fault::header_cut_off;
    }
    const std::vector<uint8_t>& bytes = song.bytes;
    if (std::memcmp(bytes.data(), hmi_signature, hmi_signature_size) != 0) {
        why = "no HMI signature";
        return hmi_fault::bad_table;
    }
    song.tick_rate = uint32_t(bytes[hmi_tick_rate_field]) | uint32_t(bytes[hmi_tick_rate_field + 1])
                                                                << 8;
    song.track_count = u32_at(bytes, hmi_track_count_field);
    song.table_offset = u32_at(bytes, hmi_table_offset_field);
    if (song.track_count == 0) {
        why = "its header announces 0 tracks (at least 1 needed)";
        return hmi_fault::no_tracks;
    }
    // Every track takes at least a chunk header, so a count the limit cannot hold is refused
    // before its table is read.
    const uint64_t table_end = uint64_t{song.table_offset} + 4 * uint64_t{song.track_count};
    if (song.table_offset < hmi_header_size) {
        why = "its track table at byte " + std::to_string(song.table_offset) +
              " lies inside the header";
        return hmi_fault::bad_table;
    }
    if (table_end + uint64_t{song.track_count} * hmi_chunk_header_size > most) {
        if (!buffer.reach(std::min(table_end, most)) && buffer.input_ended) {
            why = "the input ends inside its track table";
            return hmi_fault::input_ended;
        }
        why =
            "its " + std::to_string(song.track_count) + " tracks cannot fit in " + most_read(most);
        return hmi_fault::too_long;
    }
    // Refused before its table is read: nothing is held per track of a count this large.
    if (song.track_count > max_hmi_tracks) {
        why = "its header announces " + std::to_string(song.track_count) +
              " tracks, more than a MIDI file holds (" + std::to_string(max_hmi_tracks) +
              " at most)";
        return hmi_fault::too_many_tracks;
    }
    if (!buffer.reach(table_end)) {
        why = "the input ends inside its track table";
        return buffer.short_of();
    }
    song.chunks.reserve(song.track_count);
    for (uint32_t i = 0; i < song.track_count; ++i) {
        const uint64_t chunk = u32_at(bytes, uint64_t{song.table_offset} + 4 * uint64_t{i});
        if (i == 0 && chunk < table_end) {
            why = "its first track at byte " + std::to_string(chunk) +
                  " lies before the end of its track table (" + std::to_string(table_end) + ")";
            return hmi_fault::bad_table;
        }
        if (i > 0 && chunk < song.chunks.back() + hmi_chunk_header_size) {
            why = "its track table points track " + std::to_string(i) + " at byte " +
                  std::to_string(chunk) + ", " +
                  (chunk <= song.chunks.back() ? "not after" : "inside the chunk header of") +
                  " track " + std::to_string(i - 1);
            return hmi_fault::bad_table;
        }
        song.chunks.push_back(chunk);
    }
    // The chunk headers, each checked, and the tracks before the last walked in place. A table
    // may point far past itself: the bytes between are no track's, and are read only once the
    // song is taken, so that signatures pointing far ahead cost the bytes they point at alone.
    // Tracks spanning more than `held_span` are not held: each chunk header and each track's
    // events are read as they are checked, so that signatures sharing one long track cost its
    // bytes once, the memo telling where its walk stands.
    const uint64_t first_chunk = song.chunks.front();
    const uint64_t last_chunk = song.chunks.back();
    constexpr uint64_t near = uint64_t{64} << 10;  // a gap read through rather than passed over
    constexpr uint64_t held_span = uint64_t{1} << 20;
    const bool sparse = last_chunk + hmi_chunk_header_size - first_chunk > held_span;
    std::vector<uint8_t> apart;
    song_buffer far{read, most, apart, std::min(first_chunk, most - 1)};
    song_buffer& tracks = first_chunk > bytes.size() + near && !sparse ? far : buffer;
    const std::string cut_header = "the input ends before the chunk header of track " +
                                   std::to_string(song.track_count - 1) + " is whole";
    if (sparse) {
        const uint64_t want = std::min(last_chunk + hmi_chunk_header_size, most);
        uint8_t probe = 0;
        const bool ended = read(want - 1, &probe, 1) < 1;
        if (ended || want < last_chunk + hmi_chunk_header_size) {
            why = cut_header;
            return ended ? hmi_fault::input_ended : hmi_fault::too_long;
        }
    } else if (!tracks.reach(last_chunk + hmi_chunk_header_size)) {
        why = cut_header;
        return tracks.input_ended || buffer.input_ended ? hmi_fault::input_ended
                                                        : hmi_fault::too_long;
    }
    const uint8_t* const held = sparse ? nullptr : tracks.bytes.data();  // from `base` on
    const uint64_t base = tracks.from;
    // Every entry must begin a track chunk whose events begin inside it; then the tracks
    // before the last are walked.
    for (uint32_t i = 0; i < song.track_count; ++i) {
        const uint64_t chunk = song.chunks[i];
        const std::string name = "track " + std::to_string(i);
        uint8_t header[hmi_chunk_header_size];
        const uint8_t* head = header;
        if (!sparse) {
            head = held + (chunk - base);
        } else if (read(chunk, header, sizeof header) < sizeof header) {
            why = cut_header;  // the input shrank since
            return hmi_fault::input_ended;
        }
        if (std::memcmp(head, hmi_track_signature, hmi_track_signature_size) != 0) {
            why = "its track table points " + name + " at byte " + std::to_string(chunk) +
                  ", where no track chunk begins";
            return hmi_fault::bad_table;
        }
        const uint64_t events = chunk + u32_of(head + hmi_events_field);
        const uint64_t next = i + 1 < song.track_count ? song.chunks[i + 1] : UINT64_MAX;
        if (events < chunk + hmi_chunk_header_size || events >= next) {
            why = name + "'s events would begin" + at_byte(events) + ", outside its chunk";
            return hmi_fault::bad_track;
        }
        song.events_start.push_back(events);
    }
    for (uint32_t i = 0; i + 1 < song.track_count; ++i) {
        const hmi_fault fault = walk_inner_track(read, held, base, song.events_start[i],
                                                 song.chunks[i + 1], i, at, memo, why);
        if (fault != hmi_fault::none) return fault;
    }
    // The last track ends where its events say: the bytes are read on, doubling, until its
    // end-of-track event is whole, the walk going on from the event it stopped at. Where a walk
    // of this input's signature before stopped inside this track, this one goes on from there:
    // its bytes read as they do from the track's start.
    const uint32_t last = song.track_count - 1;
    const uint64_t first_event = song.events_start[last];
    walk_point point{first_event, 0};
    const walk_proof* proof = find_proof(memo, at + first_event);
    const bool resumed = proof != nullptr;
    if (resumed) point = {proof->boundary - at, proof->running};
    uint64_t tracks_end = 0;
    walk_stop stop = walk_stop::cut_off;
    bool input_ended = false;  // a read of the window came back short
    if (point.pos <= tracks.end() || (!resumed && point.pos <= tracks.end() + near)) {
        for (;;) {
            stop = walk_from(tracks.bytes.data(), tracks.from, tracks.end(), last, point,
                             tracks_end, why);
            if (stop != walk_stop::cut_off) break;
            const uint64_t had = tracks.end();
            tracks.reach(std::max<uint64_t>(had * 2, uint64_t{64} << 10));
            if (tracks.end() == had) break;  // nothing more to read: the track is cut off there
        }
    } else {
        // Past the bytes read, in windows of the bytes at the walk's position: those before it
        // were walked already.
        stop = walk_windows(read, most, last, point, tracks_end, input_ended, why);
    }
    keep_proof(memo, at, first_event, point);
    if (stop == walk_stop::fault) return hmi_fault::bad_track;
    if (stop == walk_stop::cut_off) {
        if (buffer.input_ended || tracks.input_ended || input_ended) {
            why = "the input ends inside track " + std::to_string(last) + ", before its end";
            return hmi_fault::input_ended;
        }
        why = "its last track does not end within " + most_read(most);
        return hmi_fault::too_long;
    }
    std::vector<uint8_t>().swap(apart);  // the song's own bytes are read next, whole
    if (tracks_end > bytes.size()) {
        // The song's bytes are read whole only once its trailer is known to be there.
        const uint64_t want = std::min(tracks_end + hmi_trailer_size, most);
        uint8_t trailer[hmi_trailer_size];
        const size_t asked = static_cast<size_t>(want - tracks_end);
        if (read(tracks_end, trailer, asked) < asked) {
            why = "the input ends inside the 16 bytes after its last track";
            return hmi_fault::input_ended;
        }
        if (want < tracks_end + hmi_trailer_size) {
            why = "its trailer lies past " + most_read(most);
            return hmi_fault::too_long;
        }
    }
    if (!buffer.reach(tracks_end + hmi_trailer_size)) {
        if (buffer.input_ended) {
            why = "the input ends inside the 16 bytes after its last track";
            return hmi_fault::input_ended;
        }
        why = "its trailer lies past " + most_read(most);
        return hmi_fault::too_long;
    }
    song.length = tracks_end + hmi_trailer_size;
    song.bytes.resize(static_cast<size_t>(song.length));
    const auto trailer = bytes.begin() + static_cast<std::ptrdiff_t>(tracks_end);
    song.source_name.assign(trailer, std::find(trailer, trailer + hmi_trailer_size, 0));
    why.clear();  // a walk that ran into the end of the bytes read before left its reason
    return hmi_fault::none;
}

}  // namespace

song_bytes_reader memory_bytes_reader(const uint8_t* data, size_t size) {
    return [data, size](uint64_t off, uint8_t* dst, size_t n) -> size_t {
        if (off >= size) return 0;
        const size_t got = static_cast<size_t>(std::min<uint64_t>(n, size - off));
        if (got > 0) std::memcpy(dst, data + off, got);
        return got;
    };
}

hmi_fault measure_hmi_song(const song_bytes_reader& read, uint64_t most, hmi_song& song,
                           std::string& why) {
    return measure(read, most, 0, nullptr, song, why);
}

hmi_fault measure_hmi_song(const song_bytes_reader& read, uint64_t most, uint64_t at,
                           walk_memo& memo, hmi_song& song, std::string& why) {
    return measure(read, most, at, &memo, song, why);
}

uint64_t hmi_track_bytes_walked() {
    return track_bytes_walked.load(std::memory_order_relaxed);
}

bool read_hmi_song(const uint8_t* data, size_t size, hmi_song& song, std::string& why) {
    // One byte more than there is, so that a song cut off by the end of the bytes is told as
    // such, not as one too long.
    return measure_hmi_song(memory_bytes_reader(data, size), uint64_t{size} + 1, song, why) ==
           hmi_fault::none;
}
