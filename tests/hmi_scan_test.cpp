// HMI songs in both scans: found beside HMP songs in one numbering, cut exactly between random
// bytes, passed over inside an accepted song, skipped with their reason, the same from a file,
// a stream and the parallel scan; and the classic form's HMP alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "formats/hmi/hmi_decision.h"
#include "hmi_song_builder.h"
#include "hmp_song_builder.h"
#include "test_support.h"

namespace {

std::string as_text(const std::vector<uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

std::string random_bytes(std::mt19937& random, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(random() % 256);
    return out;
}

scan_settings both_formats() {
    scan_settings settings;
    settings.formats = song_formats{true, true};
    return settings;
}

// An input of HMP and HMI songs between random bytes, and where each song lies.
struct mixed_input {
    std::string bytes;
    struct placed {
        song_format format;
        uint64_t offset;
        uint64_t length;
    };
    std::vector<placed> songs;  // the songs a scan must accept, in order
};

mixed_input mixed(uint32_t seed) {
    std::mt19937 random(seed);
    const std::string hmi = as_text(build_hmi_song(hmi_every_event_song()).bytes);
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    add_note(recipe.tracks[1], 0, 0, 60, 100, 120);
    const hmp_built_song hmp_song = build_hmp_song(recipe);
    const std::string hmp = as_text(hmp_song.bytes);
    // An HMI song that holds an HMP song in a sysex, and an HMI signature in a text meta: both
    // are passed over, as signatures inside an accepted song are.
    hmi_song_spec holding = hmi_every_event_song();
    hmi_track_spec& track = holding.tracks[2];
    const std::vector<uint8_t> length = hmi_number(hmp.size() + 1);
    hmi_raw(track, {0x00, 0xF0});
    track.events.insert(track.events.end(), length.begin(), length.end());
    track.events.insert(track.events.end(), hmp.begin(), hmp.end());
    track.events.push_back(0xF7);
    hmi_raw(track, {0x00, 0xFF, 0x01, 18});
    track.events.insert(track.events.end(), hmi.begin(), hmi.begin() + 18);
    const std::string nested = as_text(build_hmi_song(holding).bytes);

    mixed_input in;
    // An HMP song is cut at the end of its last track, before its branch data.
    const auto put = [&in, &hmp_song](song_format format, const std::string& song) {
        const uint64_t length = format == song_format::hmp ? hmp_song.tracks_end : song.size();
        in.songs.push_back({format, in.bytes.size(), length});
        in.bytes += song;
    };
    in.bytes = random_bytes(random, random() % 300);
    put(song_format::hmi, hmi);
    in.bytes += random_bytes(random, random() % 300);
    put(song_format::hmp, hmp);
    put(song_format::hmi, nested);  // right after another song
    in.bytes += random_bytes(random, random() % 300);
    // A cut song: its last track runs into the next song's bytes, which it cannot read as
    // events; the next song is found after its signature.
    in.bytes += hmi.substr(0, hmi.size() - 40 - random() % 100) + std::string(1, '\xF4');
    put(song_format::hmi, hmi);
    in.bytes += random_bytes(random, random() % 300);
    return in;
}

TEST(HmiScan, FindsEverySongOfBothFormatsExactlyInOneNumbering) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
        const mixed_input input = mixed(seed);
        scratch_dir scratch;
        write_file("MUSIC.DAT", input.bytes);
        const scan_trace trace = run_fast_scan("MUSIC.DAT", both_formats());
        std::vector<scan_event> accepted;
        std::vector<scan_event> written;
        for (const scan_event& e : trace.events) {
            if (e.kind == scan_event_kind::song_accepted) accepted.push_back(e);
            if (e.kind == scan_event_kind::song_written) written.push_back(e);
        }
        ASSERT_EQ(accepted.size(), input.songs.size()) << "seed " << seed;
        for (size_t i = 0; i < accepted.size(); ++i) {
            const auto& want = input.songs[i];
            EXPECT_EQ(accepted[i].format, want.format) << "seed " << seed << " song " << i;
            EXPECT_EQ(accepted[i].offset, want.offset) << "seed " << seed << " song " << i;
            EXPECT_EQ(accepted[i].length, want.length) << "seed " << seed << " song " << i;
            EXPECT_TRUE(read_file(written[i].name) == input.bytes.substr(want.offset, want.length))
                << "seed " << seed << ": " << written[i].name << " is not the song's bytes";
        }
        // One numbering: the songs' numbers count every signature before them, of both kinds.
        EXPECT_EQ(written[0].name, "MUSIC000.hmi");
        EXPECT_EQ(written[1].name.substr(written[1].name.size() - 4), ".hmp");
        const std::string line =
            "Found hmi-song at position: " + std::to_string(input.songs[0].offset) +
            " length: " + std::to_string(input.songs[0].length) + " Bytes\n";
        EXPECT_EQ(trace.report.substr(0, line.size()), line);
    }
}

TEST(HmiScan, AStreamAndTheParallelScanGiveTheSameEvents) {
    for (uint32_t seed = 0; seed < 10; ++seed) {
        const mixed_input input = mixed(seed);
        scratch_dir scratch;
        write_file("in", input.bytes);
        scan_settings settings = both_formats();
        settings.list_only = true;
        const scan_trace file = run_fast_scan("in", settings);
        // Small buffers, so that songs and signatures cross every refill.
        const scan_trace small = run_fast_scan("in", settings, 64);
        const scan_trace stream = run_fast_scan("in", settings, 4096, feed::pipe);
        EXPECT_EQ(describe_events(small.events), describe_events(file.events)) << seed;
        EXPECT_EQ(describe_events(stream.events), describe_events(file.events)) << seed;
        for (unsigned jobs : {2u, 5u}) {
            parallel_geometry geometry;
            geometry.block_size = 1 + seed % 13;
            geometry.window_blocks = 1 + seed % 5;
            geometry.chunk_blocks = 1 + seed % 3;
            const scan_trace parallel = run_parallel_scan("in", settings, jobs, geometry);
            EXPECT_EQ(describe_events(parallel.events), describe_events(file.events))
                << seed << ", " << jobs << " threads";
            EXPECT_EQ(parallel.report, file.report);
        }
    }
}

TEST(HmiScan, AStreamTakesNoSongLongerThanItsLookBack) {
    hmi_song_spec recipe;
    recipe.tracks.resize(2);
    for (int i = 0; i < 3000; ++i) hmi_note(recipe.tracks[1], 1, 0, 60, 100, 1, i > 0);
    const std::string song = as_text(build_hmi_song(recipe).bytes);
    scratch_dir scratch;
    write_file("in", song + as_text(build_hmi_song(hmi_every_event_song()).bytes));
    scan_settings settings = both_formats();
    settings.list_only = true;
    const scan_trace stream = run_fast_scan("in", settings, 4096, feed::pipe, 8192);
    ASSERT_GE(stream.events.size(), 2u);
    EXPECT_EQ(stream.events[0].kind, scan_event_kind::song_skipped);
    EXPECT_EQ(stream.events[0].reason, skip_reason::too_long);
    // The scan goes on after the signature, and finds the song that follows.
    EXPECT_EQ(stream.events.back().kind, scan_event_kind::song_accepted);
    EXPECT_EQ(stream.events.back().offset, song.size());
}

TEST(HmiScan, TheTypesLookedForNarrowTheSearch) {
    const mixed_input input = mixed(3);
    scratch_dir scratch;
    write_file("in", input.bytes);
    const auto formats_found = [](const scan_trace& trace) {
        std::string found;
        for (const scan_event& e : trace.events) {
            if (e.kind == scan_event_kind::song_accepted) found += format_name(e.format);
        }
        return found;
    };
    scan_settings settings;
    settings.list_only = true;
    // The default: HMP alone, as the classic command line has always scanned. The HMP song
    // nested in an HMI song is found too, since nothing passes over it.
    EXPECT_EQ(formats_found(run_fast_scan("in", settings)), "hmphmp");
    settings.formats = song_formats{false, true};
    EXPECT_EQ(formats_found(run_fast_scan("in", settings)), "hmihmihmi");
    settings.formats = song_formats{true, true};
    EXPECT_EQ(formats_found(run_fast_scan("in", settings)), "hmihmphmihmi");
    for (const song_formats formats : {song_formats{true, false}, song_formats{false, true}}) {
        settings.formats = formats;
        parallel_geometry geometry;
        geometry.block_size = 16;
        EXPECT_EQ(describe_events(run_parallel_scan("in", settings, 3, geometry).events),
                  describe_events(run_fast_scan("in", settings).events));
    }
}

}  // namespace

namespace {

// The earliest signature of either format lying wholly inside the data, too simple to be wrong.
const uint8_t* naive_signature(const std::string& s, song_format& format) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 8, "HMIMIDIP") == 0 && i + 8 <= s.size()) {
            format = song_format::hmp;
            return reinterpret_cast<const uint8_t*>(s.data()) + i;
        }
        if (s.compare(i, 18, "HMI-MIDISONG061595") == 0 && i + 18 <= s.size()) {
            format = song_format::hmi;
            return reinterpret_cast<const uint8_t*>(s.data()) + i;
        }
    }
    return nullptr;
}

TEST(FindSignature, EveryFormMatchesTheNaiveSearchOnNearMisses) {
    std::mt19937 random(7);
    const std::string pieces[] = {"HMIMIDIP",
                                  "HMI-MIDISONG061595",
                                  "HMI-MIDISONG06159",
                                  "HMIMIDI",
                                  "H......P",
                                  "H......I",
                                  "HMI-",
                                  "x"};
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        for (uint32_t n = random() % 12; n > 0; --n) s += pieces[random() % 8];
        // Cut anywhere, so that signatures end at and across the data's end.
        s.resize(s.size() - (s.empty() ? 0 : random() % std::min<size_t>(s.size(), 20)));
        song_format want_format = song_format::hmp;
        const uint8_t* want = naive_signature(s, want_format);
        const auto* data = reinterpret_cast<const uint8_t*>(s.data());
        for (const bool portable : {false, true}) {
            song_format format = song_format::hmp;
            const uint8_t* got =
                portable ? find_signature_portable(data, s.size(), song_formats{true, true}, format)
                         : find_signature(data, s.size(), song_formats{true, true}, format);
            ASSERT_EQ(got == nullptr ? -1 : got - data, want == nullptr ? -1 : want - data) << s;
            if (want != nullptr) {
                EXPECT_EQ(format, want_format) << s;
            }
        }
    }
}

}  // namespace

namespace {

// Many HMI signatures whose one-track tables all point at one track at the end of the input,
// `gap` bytes after the last of them, a track of `notes` running-status notes followed by
// `tail`: each signature's song is that track, so each of them would walk it whole.
std::string signatures_into_one_track(size_t signatures, size_t notes, const std::string& tail,
                                      size_t gap = 0) {
    constexpr size_t header = hmi_header_size + 4;  // the header and a one-entry table
    std::string in;
    const uint64_t chunk = signatures * header + gap;
    for (size_t k = 0; k < signatures; ++k) {
        std::string h(header, '\0');
        h.replace(0, hmi_signature_size, hmi_signature);
        const auto put32 = [&h](uint64_t at, uint64_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
        };
        h[hmi_tick_rate_field] = 120;
        put32(hmi_track_count_field, 1);
        put32(hmi_table_offset_field, hmi_header_size);
        put32(hmi_header_size, chunk - k * header);
        in += h;
    }
    in += std::string(gap, '\x7F');
    std::string track(hmi_chunk_header_size, '\0');
    track.replace(0, hmi_track_signature_size, hmi_track_signature);
    track[hmi_events_field] = static_cast<char>(hmi_chunk_header_size);
    track += std::string("\x00\x90\x3C\x40\x00", 5);
    for (size_t i = 0; i < notes; ++i) track += std::string("\x01\x3C\x40\x00", 4);
    return in + track + tail;
}

// What each signature of `input` gives decided alone, with no walk before it to go on from.
std::vector<std::string> decided_alone(const std::string& input, uint64_t most) {
    std::vector<std::string> told;
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    for (size_t at = input.find(hmi_signature); at != std::string::npos;
         at = input.find(hmi_signature, at + 1)) {
        hmi_song song;
        scan_event e;
        e.offset = at;
        const bool accepted = decide_hmi_song(memory_bytes_reader(data + at, input.size() - at),
                                              most, scan_settings{}, e, song);
        told.push_back(std::to_string(at) + " " + std::to_string(static_cast<int>(e.reason)) + " " +
                       std::to_string(e.length) + " " + e.why);
        if (accepted) break;  // the signatures inside it are passed over
    }
    return told;
}

std::vector<std::string> hmi_outcomes(const std::vector<scan_event>& events) {
    std::vector<std::string> told;
    for (const scan_event& e : events) {
        if (e.format != song_format::hmi) continue;
        if (e.kind != scan_event_kind::song_accepted && e.kind != scan_event_kind::song_skipped) {
            continue;
        }
        told.push_back(std::to_string(e.offset) + " " + std::to_string(static_cast<int>(e.reason)) +
                       " " + std::to_string(e.length) + " " + e.why);
    }
    return told;
}

// A stream and the parallel scan of the file "in" decide each signature as it is alone, and the
// parallel scan walks no more than the input's bytes.
void expect_stream_and_parallel_scan_as_alone(const scan_settings& settings, uint64_t bytes,
                                              const std::vector<std::string>& alone) {
    const scan_trace stream = run_fast_scan("in", settings, 4096, feed::pipe);
    EXPECT_EQ(hmi_outcomes(stream.events), alone);
    parallel_geometry geometry;
    geometry.block_size = 512;
    const uint64_t parallel_before = hmi_track_bytes_walked();
    const scan_trace parallel = run_parallel_scan("in", settings, 3, geometry);
    EXPECT_LE(hmi_track_bytes_walked() - parallel_before, bytes);
    EXPECT_EQ(hmi_outcomes(parallel.events), alone);
}

}  // namespace

// Signatures pointing into one track without an end cost the track's bytes once, not once
// each, in every scan; and each signature is decided exactly as it is alone.
TEST(HmiScan, SignaturesIntoOneEndlessTrackWalkItOnce) {
    constexpr size_t signatures = 40;
    constexpr size_t notes = 5000;  // 20 KB of events
    const struct {
        const char* name;
        std::string tail;
        size_t gap;
    } cases[] = {
        {"the input ends inside the track", "", 0},
        {"the track ends in an unknown event", "\x01\xF4", 0},
        {"the track ends, its trailer cut off", std::string("\x00\xFF\x2F\x00nam", 7), 0},
        {"the track ends where the input does", std::string("\x00\xFF\x2F\x00", 4), 0},
        {"the track lies far past the tables", "", 100000},
        {"a song far past its table", std::string("\x00\xFF\x2F\x00", 4) + std::string(16, 'n'),
         100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = signatures_into_one_track(signatures, notes, c.tail, c.gap);
        scratch_dir scratch;
        write_file("in", input);
        scan_settings settings = both_formats();
        settings.list_only = true;
        const std::vector<std::string> alone = decided_alone(input, max_hmi_song);
        ASSERT_EQ(alone.size(),
                  c.tail.size() >= 20 ? 1 : signatures);  // a song passes over the rest

        const uint64_t before = hmi_track_bytes_walked();
        const scan_trace file = run_fast_scan("in", settings);
        const uint64_t walked = hmi_track_bytes_walked() - before;
        EXPECT_EQ(hmi_outcomes(file.events), alone);
        // Alone, each signature walks the track's 20 KB: 800 KB in all.
        EXPECT_LE(walked, input.size()) << walked << " bytes walked";

        const scan_trace small = run_fast_scan("in", settings, 64);
        EXPECT_EQ(hmi_outcomes(small.events), alone);
        expect_stream_and_parallel_scan_as_alone(settings, input.size(), alone);
    }
}

// From a stream, each signature reads no further than the look-back ahead of it: the walk of
// one goes on from where the one before stopped, its limit further on, and each is refused as
// it is alone.
TEST(HmiScan, SignaturesIntoOneTrackPastTheLookBackAreEachDecidedAsAlone) {
    const std::string input = signatures_into_one_track(30, 5000, "");
    scratch_dir scratch;
    write_file("in", input);
    scan_settings settings = both_formats();
    settings.list_only = true;
    constexpr size_t lookback = 16384;
    const uint64_t before = hmi_track_bytes_walked();
    const scan_trace stream = run_fast_scan("in", settings, 4096, feed::pipe, lookback);
    EXPECT_LE(hmi_track_bytes_walked() - before, input.size());
    EXPECT_EQ(hmi_outcomes(stream.events), decided_alone(input, lookback));
}

// Signatures whose tables point far past themselves, at one track, read the bytes they point at,
// not those between: what a scan reads for them all stays in proportion to the input.
TEST(HmiScan, SignaturesPointingFarAheadReadWhatTheyPointAt) {
    const std::string input = signatures_into_one_track(200, 1000, "", 1 << 20);
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    uint64_t read = 0;
    walk_memo memo;
    size_t refused = 0;
    for (size_t at = input.find(hmi_signature); at != std::string::npos;
         at = input.find(hmi_signature, at + 1)) {
        const song_bytes_reader counted = [&](uint64_t off, uint8_t* dst, size_t n) {
            const size_t got = memory_bytes_reader(data + at, input.size() - at)(off, dst, n);
            read += got;
            return got;
        };
        hmi_song song;
        scan_event e;
        e.offset = at;
        EXPECT_FALSE(decide_hmi_song(counted, max_hmi_song, scan_settings{}, memo, e, song));
        EXPECT_EQ(e.reason, skip_reason::input_ended);
        ++refused;
    }
    EXPECT_EQ(refused, 200u);
    // Alone, each would read the megabyte between it and the track: 200 MB in all.
    EXPECT_LE(read, 2 * input.size()) << read << " bytes read";
}

namespace {

// A track of an input built by signatures_into_tracks: `notes` running-status notes, then
// `tail` (an end-of-track event, a fault, or nothing).
struct track_shape {
    size_t notes;
    std::string tail;
};

// HMI signatures one after the other, signature k's table pointing at the tracks `tables[k]`
// names, which follow them all in the order of `tracks`.
std::string signatures_into_tracks(const std::vector<std::vector<size_t>>& tables,
                                   const std::vector<track_shape>& tracks) {
    const auto put32 = [](std::string& b, uint64_t at, uint64_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    std::vector<std::string> chunks;
    for (const track_shape& t : tracks) {
        std::string c(hmi_chunk_header_size, '\0');
        c.replace(0, hmi_track_signature_size, hmi_track_signature);
        c[hmi_events_field] = static_cast<char>(hmi_chunk_header_size);
        c += std::string("\x00\x90\x3C\x40\x00", 5);
        for (size_t i = 0; i < t.notes; ++i) c += std::string("\x01\x3C\x40\x00", 4);
        chunks.push_back(c + t.tail);
    }
    uint64_t headers = 0;
    for (const auto& table : tables) headers += hmi_header_size + 4 * table.size();
    std::vector<uint64_t> chunk_at;
    uint64_t at = headers;
    for (const std::string& c : chunks) {
        chunk_at.push_back(at);
        at += c.size();
    }
    std::string in;
    for (const auto& table : tables) {
        std::string h(hmi_header_size + 4 * table.size(), '\0');
        h.replace(0, hmi_signature_size, hmi_signature);
        h[hmi_tick_rate_field] = 120;
        put32(h, hmi_track_count_field, table.size());
        put32(h, hmi_table_offset_field, hmi_header_size);
        for (size_t i = 0; i < table.size(); ++i) {
            put32(h, hmi_header_size + 4 * i, chunk_at[table[i]] - in.size());
        }
        in += h;
    }
    for (const std::string& c : chunks) in += c;
    return in;
}

}  // namespace

// Signatures sharing tracks, inner or last, ended or not, and signatures alternating between
// tracks cost each track's bytes once in every scan, however many point at it; each signature
// is decided exactly as it is alone.
TEST(HmiScan, SignaturesSharingTracksWalkEachOnce) {
    const std::string end("\x00\xFF\x2F\x00", 4);
    const std::string unknown("\x01\xF4", 2);
    constexpr size_t long_track = 20000;  // 80 KB of notes
    const auto every = [](size_t n, const std::vector<size_t>& table) {
        return std::vector<std::vector<size_t>>(n, table);
    };
    std::vector<std::vector<size_t>> alternating;
    for (size_t k = 0; k < 60; ++k) alternating.push_back({k % 3});
    const struct {
        const char* name;
        std::vector<std::vector<size_t>> tables;
        std::vector<track_shape> tracks;
    } cases[] = {
        {"one long inner track, a last one without an end",
         every(40, {0, 1}),
         {{long_track, end}, {long_track, ""}}},
        {"one long inner track running into the next",
         every(40, {0, 1}),
         {{long_track, ""}, {10, end}}},
        {"one long inner track ending in an unknown event",
         every(40, {0, 1}),
         {{long_track, unknown}, {10, end}}},
        {"one long inner track ending before the next",
         every(40, {0, 2}),
         {{long_track, end}, {10, end}, {10, ""}}},
        {"one inner track spanning more than a megabyte",
         every(20, {0, 1}),
         {{400000, end}, {long_track, ""}}},
        {"signatures alternating between three tracks without an end",
         alternating,
         {{long_track, unknown}, {long_track, unknown}, {long_track, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = signatures_into_tracks(c.tables, c.tracks);
        scratch_dir scratch;
        write_file("in", input);
        scan_settings settings = both_formats();
        settings.list_only = true;
        const std::vector<std::string> alone = decided_alone(input, max_hmi_song);
        ASSERT_EQ(alone.size(), c.tables.size());

        const uint64_t before = hmi_track_bytes_walked();
        const scan_trace file = run_fast_scan("in", settings);
        EXPECT_LE(hmi_track_bytes_walked() - before, input.size());
        EXPECT_EQ(hmi_outcomes(file.events), alone);
        expect_stream_and_parallel_scan_as_alone(settings, input.size(), alone);
    }
}

// A song whose tracks span more than a megabyte is checked reading them a piece at a time, not
// held: it is decided as the same song with short tracks is, fault for fault.
TEST(HmiScan, TracksSpanningMegabytesAreDecidedAsShortOnes) {
    const std::string end("\x00\xFF\x2F\x00", 4);
    const std::string trailer(16, 'n');
    const auto without_digits = [](std::vector<std::string> told) {
        for (std::string& t : told) {
            t.erase(
                std::remove_if(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }),
                t.end());
        }
        return told;
    };
    const struct {
        const char* name;
        std::vector<size_t> table;
        std::vector<std::string> tails;                   // of each track
        std::function<void(std::string&, size_t)> spoil;  // given the offset of track 1's chunk
    } cases[] = {
        {"a song", {0, 1}, {end, end + trailer}, nullptr},
        {"an inner track running into the next", {0, 1}, {"", end + trailer}, nullptr},
        {"an inner track ending in an unknown event", {0, 1}, {"\x01\xF4", end + trailer}, nullptr},
        {"an inner track ending before the next", {0, 2}, {end, end, end + trailer}, nullptr},
        {"a table pointing where no chunk begins",
         {0, 1},
         {end, end + trailer},
         [](std::string& in, size_t chunk) { in[chunk] = 'X'; }},
        {"events outside their chunk",
         {0, 1},
         {end, end + trailer},
         [](std::string& in, size_t chunk) { in[chunk + hmi_events_field] = 1; }},
        {"the input ending in the last chunk header",
         {0, 1},
         {end, end + trailer},
         [](std::string& in, size_t chunk) { in.resize(chunk + hmi_chunk_header_size - 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> told;
        for (const size_t notes : {size_t{100}, size_t{300000}}) {
            std::vector<track_shape> tracks;
            for (const std::string& tail : c.tails) tracks.push_back({notes, tail});
            std::string input = signatures_into_tracks({c.table}, tracks);
            if (c.spoil) {
                const size_t first = hmi_header_size + 4 * c.table.size();
                c.spoil(input, first + hmi_chunk_header_size + 5 + 4 * notes + c.tails[0].size());
            }
            told.push_back(without_digits(decided_alone(input, max_hmi_song)));
        }
        EXPECT_EQ(told[0], told[1]);
    }
}
