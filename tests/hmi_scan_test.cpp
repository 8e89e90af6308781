// HMI songs in both scans: found beside HMP songs in one numbering, cut exactly between random
// bytes, passed over inside an accepted song, skipped with their reason, the same from a file,
// a stream and the parallel scan; and the classic form's HMP alone.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
