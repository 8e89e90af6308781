/*
 * Builds small HMP songs in memory and holds two readings of them against each other: the event
 * reader, which walks a track one event at a time, and the song duration, which may take
 * shortcuts. The first tests pin the reader down with hand-written bytes; later ones use it as the
 * reference for the duration, through a helper that sums its deltas. The last test compares the
 * duration with the tempo and track ends of the converted MIDI file. A song goes from recipe to
 * built bytes to track chunks to events, and the bytes must outlive the reader, which works on a
 * pointer to them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formats/hmp/hmp_tracks.h"
#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

struct decoded {
    hmp_event_kind kind;
    uint64_t delta;
    size_t at;  // in the track's events
    uint8_t status, type;
    bool running;
    bytes data;
};

// Decodes track `index` of `song`, every event up to its end.
std::vector<decoded> decode(const hmp_built_song& song, uint32_t index) {
    // The checks here are non-fatal because gtest's ASSERT macros need a function returning void.
    // If the tracks could not be read, `chunks.at` throws on the missing index instead of reading
    // out of bounds.
    hmp_song_tracks tracks;
    std::string why;
    EXPECT_TRUE(read_hmp_tracks(song.bytes.data(), song.bytes.size(), tracks, why)) << why;
    std::vector<decoded> out;
    hmp_track_reader reader = hmp_track_events(song.bytes.data(), tracks.chunks.at(index), index);
    // Events begin 12 bytes into the chunk, so subtracting this gives offsets that can be counted
    // off in a test's own byte list.
    const size_t events = song.chunk_offsets[index] + 12;
    hmp_event e;
    do {
        // On a refusal the events decoded so far are still returned, so the caller's size check
        // fails as well.
        if (!next_hmp_event(reader, e, why)) {
            ADD_FAILURE() << why;
            break;
        }
        // The data is copied because callers pass a temporary song, which is gone by the time they
        // compare the results.
        out.push_back({e.kind, e.delta, e.offset - events, e.status, e.type, e.running,
                       bytes(e.data, e.data + e.size)});
    } while (e.kind != hmp_event_kind::end_of_track);
    return out;
}

TEST(MidiEvents, EveryKindWithItsDeltaPlaceAndBytes) {
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    // A delta is stored seven bits at a time, low group first, and the high bit marks its last
    // byte: 0x16, 0x81 is 22 + (1 << 7) = 150, and 0x80 alone is 0. The numbers in the margin
    // count from the first delta byte. An event's place is the byte after its delta, so the
    // running-status note at 4 is expected at 6, on its first data byte. The bend carries its own
    // status, since the system events before it ended the running one.
    add_raw(recipe.tracks[1], {
                                  0x80, 0x91, 60,   0xA0,            // 0: note, a high data byte
                                  0x16, 0x81, 62,   1,               // 4: delta 150, running status
                                  0x85, 0xC3, 0x90,                  // 8: one data byte
                                  0x80, 0xFF, 0x01, 0x02, 'h', 'i',  // 11: text
                                  0x81, 0xF0, 0x01, 0xF7,            // 17: sysex
                                  0x82, 0xFE, 0x01, 0x33,            // 21: driver event
                                  0x83, 0xE0, 0x00, 0x40,  // 25: bend, after a system event
                              });
    // The builder's closing event follows the 29 raw bytes: its delta of 4 is byte 29, which puts
    // the end of track at 30.
    recipe.tracks[1].end_delta = 4;
    const std::vector<decoded> got = decode(build_hmp_song(recipe), 1);
    // This has to be fatal: the loop below indexes `want` by the size of `got`.
    ASSERT_EQ(got.size(), 8u);
    using k = hmp_event_kind;
    const decoded want[] = {
        {k::channel, 0, 1, 0x91, 0, false, {60, 0xA0}},
        {k::channel, 150, 6, 0x91, 0, true, {62, 1}},
        {k::channel, 5, 9, 0xC3, 0, false, {0x90}},
        {k::meta, 0, 12, 0xFF, 0x01, false, {'h', 'i'}},
        {k::sysex, 1, 18, 0xF0, 0, false, {0xF7}},
        {k::driver, 2, 22, 0xFE, 0, false, {0x33}},
        {k::channel, 3, 26, 0xE0, 0, false, {0x00, 0x40}},
        {k::end_of_track, 4, 30, 0xFF, 0x2F, false, {}},
    };
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].delta, want[i].delta) << i;
        EXPECT_EQ(got[i].at, want[i].at) << i;
        EXPECT_EQ(got[i].status, want[i].status) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].running, want[i].running) << i;
        EXPECT_EQ(got[i].data, want[i].data) << i;
    }
}

TEST(MidiEvents, TheFirstEndOfTrackEndsTheTrack) {
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    // 0x8A is a delta of 10, followed at once by an end of track. The note behind it must not show
    // up, and the end event keeps its own delta.
    add_raw(recipe.tracks[1], {0x8A, 0xFF, 0x2F, 0x00, 0x80, 0x90, 60, 1});
    const std::vector<decoded> got = decode(build_hmp_song(recipe), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, hmp_event_kind::end_of_track);
    EXPECT_EQ(got[0].delta, 10u);
}

TEST(MidiEvents, SystemEventsEndRunningStatus) {
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    // The note takes bytes 0 to 3 and the driver event bytes 4 to 6. Byte 7 is a delta of 0, so 61
    // at byte 8 stands where a status is needed; the driver event has cancelled 0x90, and the
    // message must name that byte.
    add_raw(recipe.tracks[1], {0x80, 0x90, 60, 1, 0x80, 0xFE, 0x00, 0x80, 61, 1});
    const hmp_built_song song = build_hmp_song(recipe);
    hmp_song_tracks tracks;
    std::string why;
    ASSERT_TRUE(read_hmp_tracks(song.bytes.data(), song.bytes.size(), tracks, why)) << why;
    // The reader is stepped by hand because `decode` would report the expected refusal as a test
    // failure.
    hmp_track_reader reader = hmp_track_events(song.bytes.data(), tracks.chunks[1], 1);
    hmp_event e;
    ASSERT_TRUE(next_hmp_event(reader, e, why)) << why;
    ASSERT_TRUE(next_hmp_event(reader, e, why)) << why;
    EXPECT_FALSE(next_hmp_event(reader, e, why));
    EXPECT_EQ(why, "track 1 has a data byte without a status at byte " +
                       std::to_string(song.chunk_offsets[1] + 12 + 8) + " of the song");
}

TEST(MidiEvents, SongDurationIsTheLastEndOfTrackOverTheTickRate) {
    // The longest track is the first in some cases and a later one in others, so taking a fixed
    // track would fail. 0x0FFFFFFF is the largest delta that fits in four bytes of seven bits.
    struct {
        uint32_t rate;
        std::vector<uint64_t> ends;  // each track's end, in ticks
        double seconds;
    } cases[] = {
        {120, {0, 240, 120}, 2.0},
        {120, {0}, 0.0},
        {70, {700, 35}, 10.0},
        {1000, {0, 16384 + 5}, 16.389},
        {60, {0x0FFFFFFF, 5}, 0x0FFFFFFF / 60.0},
    };
    for (const auto& c : cases) {
        hmp_song_spec recipe;
        recipe.tick_rate = c.rate;
        recipe.tracks.resize(c.ends.size());
        for (size_t t = 0; t < c.ends.size(); ++t) {
            // Half the time before a note, half before the end; a dropped event on the way.
            const uint64_t first = c.ends[t] / 2;
            if (t > 0) add_event(recipe.tracks[t], first, {0xFE, 0x00});
            // The two parts must add up to the track's end even when it is odd: 35 ticks become 17
            // before the event and 18 before the end. Track 0 has no extra event and puts its
            // whole length in the end delta.
            recipe.tracks[t].end_delta = c.ends[t] - (t > 0 ? first : 0);
        }
        const bytes song = build_hmp_song(recipe).bytes;
        // No duration is negative, so a call that reports success without setting the result fails
        // the comparison.
        double seconds = -1;
        std::string why;
        ASSERT_TRUE(hmp_song_duration(song.data(), song.size(), seconds, why)) << why;
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.rate;
    }
}

// The ticks to the longest track's end as the reader walks the tracks, event by event.
std::optional<uint64_t> ticks_by_reader(const bytes& song) {
    hmp_song_tracks tracks;
    std::string why;
    if (!read_hmp_tracks(song.data(), song.size(), tracks, why)) return std::nullopt;
    uint64_t last = 0;
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) {
        hmp_track_reader reader = hmp_track_events(song.data(), tracks.chunks[i], i);
        uint64_t ticks = 0;
        hmp_event e;
        do {
            if (!next_hmp_event(reader, e, why)) return std::nullopt;
            // The end event's own delta counts too, so the sum comes before the loop's test.
            ticks += e.delta;
        } while (e.kind != hmp_event_kind::end_of_track);
        last = std::max(last, ticks);
    }
    return last;
}

// The duration takes a short way through the tracks real songs hold and leaves every other
// event to the reader: whichever way a track is read, the answer is the reader's.
TEST(MidiEvents, SongDurationReadsEveryEventKindAsTheReaderDoes) {
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> events;  // raw events after a delta of 100 each
        // 1 << 30 needs 31 bits and so five groups of seven, while (1 << 28) - 1 just fills four:
        // the two sit either side of that boundary.
        uint64_t long_delta;                       // one more delta before the end, or 0
        bool readable;
    } cases[] = {
        {"notes and controllers", {{0x90, 60, 100}, {0xC1, 5}, {0xD2, 9}, {0x80, 60, 0}}, 0, true},
        {"data bytes of 0x80 and more", {{0xB0, 110, 0xFF}, {0xB0, 111, 0x80}}, 0, true},
        {"running status", {{0x90, 60, 100}, {62, 100}, {64, 100}}, 0, true},
        {"a sysex", {{0xF0, 0x03, 1, 2, 0xF7}}, 0, true},
        {"a meta", {{0xFF, 0x01, 0x02, 'h', 'i'}}, 0, true},
        {"a driver event", {{0xFE, 0x02, 7, 7}}, 0, true},
        {"a delta of five bytes", {{0x90, 60, 100}}, uint64_t{1} << 30, true},
        {"a delta of four bytes", {{0x90, 60, 100}}, (uint64_t{1} << 28) - 1, true},
        {"an end of track with data", {{0xFF, 0x2F, 0x01, 0x00}}, 0, true},
        {"an unknown status", {{0xF4}}, 0, false},
        {"running status first", {{60, 100}}, 0, false},
        {"a cut-off event", {}, 0, false},
    };
    for (const auto& c : cases) {
        // Only the last of the three tracks is replaced, so the expected value is still a maximum
        // over all of them.
        hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 3);
        hmp_track_spec& track = recipe.tracks[2];
        track.events.clear();
        for (const std::vector<uint8_t>& event : c.events) {
            const bytes d = hmp_delta(100);
            track.events.insert(track.events.end(), d.begin(), d.end());
            track.events.insert(track.events.end(), event.begin(), event.end());
        }
        // The track stops right after a status byte. `ended` is cleared so that no closing event
        // follows whose bytes could be taken for the missing data.
        if (std::string(c.what) == "a cut-off event") {
            track.events = hmp_delta(5);
            track.events.push_back(0x90);
            track.ended = false;
        }
        track.end_delta = c.long_delta;
        const bytes song = build_hmp_song(recipe).bytes;
        const std::optional<uint64_t> expected = ticks_by_reader(song);
        // The reader is checked against the table first, so a case cannot pass merely because both
        // ways are wrong about whether it can be read.
        ASSERT_EQ(expected.has_value(), c.readable) << c.what;
        double seconds = -1;
        std::string why;
        EXPECT_EQ(hmp_song_duration(song.data(), song.size(), seconds, why), c.readable) << c.what;
        if (expected) {
            EXPECT_DOUBLE_EQ(seconds, double(*expected) / recipe.tick_rate) << c.what;
        }
    }
}

// Notes of four bytes are taken several at a time: an event of another kind, at every place
// among them and by every track end, still leaves the answer the reader's.
TEST(MidiEvents, SongDurationTakesRunsOfNotesAsTheReaderDoes) {
    const std::vector<std::vector<uint8_t>> others = {
        {0x81, 0xC3, 7},                       // a program change: three bytes
        {0x85, 0xD0, 9},                       // channel pressure
        {0x05, 0x81, 0x90, 60, 1},             // a delta of two bytes
        {0x82, 0xFF, 0x01, 0x01, 'x'},         // a meta
        {0x83, 0xE2, 0x00, 0x40},              // a pitch bend: four bytes, as a note
        {0x84, 0xF0, 0x01, 0xF7},              // a sysex
        {0x86, 0x91, 62, 100, 0x81, 64, 100},  // running status after a note
    };
    for (const std::vector<uint8_t>& other : others) {
        for (int before = 0; before < 12; ++before) {
            for (int after = 0; after < 9; ++after) {
                hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 3);
                std::vector<uint8_t>& events = recipe.tracks[2].events;
                events.clear();
                const auto add_notes = [&](int n, uint8_t delta) {
                    for (int i = 0; i < n; ++i) {
                        // Deltas stay within one byte and rise from note to note, so a note
                        // skipped or counted twice changes the sum. The last byte has its high bit
                        // set, as a status or a final delta byte would, yet must be taken as data.
                        // With two notes before, a program change and one note after, the track
                        // lasts 1 + 2 + 1 + 50 + 3 = 57 ticks.
                        const uint8_t note[] = {uint8_t(0x80 | (delta + i) % 128), 0x92, 60,
                                                uint8_t(0x80 + i)};
                        events.insert(events.end(), note, note + 4);
                    }
                };
                add_notes(before, 1);
                events.insert(events.end(), other.begin(), other.end());
                add_notes(after, 50);
                recipe.tracks[2].end_delta = 3;
                const bytes song = build_hmp_song(recipe).bytes;
                const std::optional<uint64_t> expected = ticks_by_reader(song);
                ASSERT_TRUE(expected.has_value()) << before << " " << after;
                double seconds = -1;
                std::string why;
                ASSERT_TRUE(hmp_song_duration(song.data(), song.size(), seconds, why)) << why;
                // The second byte differs in each entry of `others`, so it identifies the case,
                // though for the two-byte delta it is 0x81, not a status.
                EXPECT_DOUBLE_EQ(seconds, double(*expected) / recipe.tick_rate)
                    << int(other[1]) << " after " << before << " notes, before " << after;
            }
        }
    }
}

TEST(MidiEvents, SongDurationRefusesWhatCannotBeRead) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    recipe.tracks[2].ended = false;
    bytes song = build_hmp_song(recipe).bytes;
    double seconds = -1;
    std::string why;
    EXPECT_FALSE(hmp_song_duration(song.data(), song.size(), seconds, why));
    EXPECT_NE(why.find("track 2 has no end-of-track event"), std::string::npos) << why;
    song = build_hmp_song(simple_hmp_song(hmp_layout::old_layout, 3)).bytes;
    // The tick rate is the divisor of the duration, so zero has to be refused with a reason
    // instead of giving infinity.
    put_u32(song, 0x38, 0);
    EXPECT_FALSE(hmp_song_duration(song.data(), song.size(), seconds, why));
    EXPECT_EQ(why, "tick rate 0");
    song.resize(0x20);
    EXPECT_FALSE(hmp_song_duration(song.data(), song.size(), seconds, why));
    EXPECT_EQ(why, "header runs past the end of the song");
}

// The duration is the time the converted file plays for: the same ticks, each 1/R s long, or
// where no file can time that exactly (42249, found by the fuzzer, and 32771), WildMIDI's tick.
TEST(MidiEvents, SongDurationAgreesWithTheConvertedFile) {
    // A tick of exactly 1/R s needs a tempo of division * 1000000 / R whole microseconds. 32771
    // and 42249 share no factor with 1000000, so the division would have to be a multiple of them,
    // beyond the 32767 that its 15 bits hold.
    for (uint32_t rate : {60u, 70u, 120u, 240u, 40000u, 32771u, 42249u}) {
        hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 5);
        recipe.tick_rate = rate;
        recipe.tracks[3].end_delta = 777;
        const bytes song = build_hmp_song(recipe).bytes;
        double seconds = -1;
        std::string why;
        ASSERT_TRUE(hmp_song_duration(song.data(), song.size(), seconds, why)) << why;
        const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
        smf_file f;
        ASSERT_TRUE(parse_smf(c.smf, f, why)) << why;
        uint64_t last = 0;
        for (uint64_t end : f.track_ends) last = std::max(last, end);
        EXPECT_DOUBLE_EQ(seconds * rate, double(last)) << rate;
        // The converted file must open with its tempo event. The value is three bytes, high byte
        // first, at 2 to 4 of the data: 07 A1 20 is 500000 microseconds per quarter note.
        const bytes& tempo = f.tracks[0][0].data;
        const double us_per_quarter = tempo[2] << 16 | tempo[3] << 8 | tempo[4];
        if (rate == 32771 || rate == 42249) {
            EXPECT_EQ(f.division, 60) << rate;
            // Integer division is intended: 60000000 / 32771 gives 1830, a tick of 30.5
            // microseconds where the exact one is about 30.515. That is why these rates skip the
            // comparison in seconds below.
            EXPECT_EQ(us_per_quarter, 60000000 / rate) << rate;
        } else {
            EXPECT_DOUBLE_EQ(seconds, double(last) / f.division * us_per_quarter / 1e6) << rate;
        }
    }
}

}  // namespace
