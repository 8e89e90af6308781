// The MIDI conversion of HMI songs: note-ons' durations become note-offs at the right ticks and
// in the right order, the loop becomes markers, other driver events go with a note, running
// status is written out, long deltas stay exact, and every file is valid to a strict reader.

#include "formats/hmi/hmi_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hmi_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

smf_event ev(uint64_t time, bytes data) {
    return {time, std::move(data)};
}

// A meta event of `type` holding `s`, as the strict reader gives it: FF, type, data.
bytes meta(uint8_t type, const std::string& s) {
    bytes b(2 + s.size());
    b[0] = 0xFF;
    b[1] = type;
    std::copy(s.begin(), s.end(), b.begin() + 2);
    return b;
}

// Converts the song, expecting a file the strict reader takes; its note in `note`.
smf_file convert_ok(const hmi_song_spec& recipe, std::string& note) {
    const bytes song = build_hmi_song(recipe).bytes;
    const midi_conversion c = convert_hmi_to_midi(song.data(), song.size());
    EXPECT_FALSE(c.smf.empty()) << c.why;
    note = c.note;
    smf_file f;
    std::string why;
    EXPECT_TRUE(parse_smf(c.smf, f, why)) << why;
    return f;
}

TEST(HmiConvert, NotesEndAtTheirDurationsInOrderAndTheLoopBecomesMarkers) {
    const hmi_song_spec recipe = hmi_every_event_song();
    const hmi_built_song built = build_hmi_song(recipe);
    std::string note;
    const smf_file f = convert_ok(recipe, note);
    EXPECT_EQ(f.format, 1);
    EXPECT_EQ(f.division, 120);
    ASSERT_EQ(f.tracks.size(), 4u);  // the tempo, then the song's three tracks
    EXPECT_EQ(f.tracks[0], std::vector<smf_event>({ev(0, {0xFF, 0x51, 0x0F, 0x42, 0x40})}));
    EXPECT_TRUE(f.tracks[1].empty());
    EXPECT_EQ(f.track_ends[1], 0u);
    // A note of duration 0 sounds for one tick; each ends a tick past its duration, the first
    // strike of key 60 where the second has begun.
    const std::vector<smf_event> lead = {
        ev(0, {0xC0, 19}),
        ev(0, meta(0x03, "lead")),
        ev(0, meta(0x06, "loopStart")),
        ev(0, {0x90, 60, 100}),
        ev(60, {0x90, 64, 90}),  // running status written out
        ev(120, {0x90, 67, 80}),
        ev(121, {0x80, 67, 0x40}),
        ev(180, {0xB0, 7, 100}),  // FE 12, FE 13 and FE 10 dropped, their time kept
        ev(240, {0x90, 60, 100}),
        ev(241, {0x80, 60, 0x40}),
        ev(301, {0x80, 64, 0x40}),
        ev(361, {0x80, 60, 0x40}),
        ev(480, meta(0x06, "loopEnd")),
    };
    EXPECT_EQ(f.tracks[2], lead);
    EXPECT_EQ(f.track_ends[2], 510u);
    // Key 40 struck twice at one tick keeps both ends; lasting past the end of its track, they
    // come with it.
    const std::vector<smf_event> bass = {
        ev(0, {0xC1, 33}),           ev(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
        ev(20000, {0x91, 40, 100}),  ev(20000, {0x91, 40, 100}),
        ev(20010, {0x81, 40, 0x40}), ev(20010, {0x81, 40, 0x40}),
    };
    EXPECT_EQ(f.tracks[3], bass);
    EXPECT_EQ(f.track_ends[3], 20010u);
    // FE 12 is the track's first dropped event: after program, meta, FE 14 and three notes.
    // FE 10, a branch point, plays as nothing: no change.
    const size_t fe12 = built.chunk_offsets[1] + 0x5B + 3 + 8 + 4 + 6 + 5 + 5 + 1;
    EXPECT_EQ(note,
              "converted to MIDI with changes: driver events (FE) dropped: 2, the first in "
              "track 1 at byte " +
                  std::to_string(fe12) + " of the song");
}

TEST(HmiConvert, LongDeltasAndDurationsStayExact) {
    hmi_song_spec recipe;
    recipe.tracks.resize(1);
    const uint64_t long_gap = uint64_t{0x0FFFFFFF} + 5;  // more than a MIDI delta holds
    hmi_note(recipe.tracks[0], long_gap, 0, 60, 100, uint64_t{1} << 30);
    hmi_note(recipe.tracks[0], 0xFFFFFFFF - long_gap, 0, 62, 100, 1);
    recipe.tracks[0].end_delta = 2;
    std::string note;
    const smf_file f = convert_ok(recipe, note);
    ASSERT_EQ(f.tracks.size(), 2u);
    std::vector<smf_event> notes;
    for (const smf_event& e : f.tracks[1]) {
        if (e.data[0] != 0xFF) notes.push_back(e);  // the empty text metas carrying the time
    }
    EXPECT_EQ(notes, std::vector<smf_event>({
                         ev(long_gap, {0x90, 60, 100}),
                         ev(long_gap + (uint64_t{1} << 30) + 1, {0x80, 60, 0x40}),
                         ev(0xFFFFFFFF, {0x90, 62, 100}),
                         ev((uint64_t{1} << 32) + 1, {0x80, 62, 0x40}),
                     }));
    EXPECT_NE(note.find("gaps longer than a midi delta carried by empty text metas"),
              std::string::npos)
        << note;
}

TEST(HmiConvert, BytesNoFileMayHoldAreRepairedAsForHmp) {
    hmi_song_spec recipe;
    recipe.tracks.resize(1);
    hmi_note(recipe.tracks[0], 0, 0, 0xBC, 0x90, 10);  // key masked, velocity clamped
    hmi_control(recipe.tracks[0], 0, 0, 110, 0xFF);    // the HMP loop controller: a marker
    hmi_control(recipe.tracks[0], 0, 0, 103, 1);       // another HMI controller: dropped
    recipe.tracks[0].end_delta = 20;
    std::string note;
    const smf_file f = convert_ok(recipe, note);
    EXPECT_EQ(f.tracks[1], std::vector<smf_event>({
                               ev(0, {0x90, 0x3C, 0x7F}),
                               ev(0, meta(0x06, "loopStart")),
                               ev(11, {0x80, 0x3C, 0x40}),
                           }));
    EXPECT_NE(note.find("key numbers and bend low bytes of 0x80 or more masked"),
              std::string::npos);
}

TEST(HmiConvert, RunningStatusGoesOnAcrossDriverEventsButNotMetas) {
    hmi_song_spec recipe;
    recipe.tracks.resize(1);
    hmi_note(recipe.tracks[0], 0, 0, 60, 100, 10);
    hmi_driver(recipe.tracks[0], 0, 0x12);
    hmi_note(recipe.tracks[0], 0, 0, 64, 100, 10, true);
    recipe.tracks[0].end_delta = 20;
    std::string note;
    const smf_file f = convert_ok(recipe, note);
    EXPECT_EQ(f.tracks[1], std::vector<smf_event>({
                               ev(0, {0x90, 60, 100}),
                               ev(0, {0x90, 64, 100}),
                               ev(11, {0x80, 60, 0x40}),
                               ev(11, {0x80, 64, 0x40}),
                           }));
    hmi_song_spec after_meta;
    after_meta.tracks.resize(1);
    hmi_note(after_meta.tracks[0], 0, 0, 60, 100, 10);
    hmi_event(after_meta.tracks[0], 0, {0xFF, 0x01, 0x01, 'a'});
    hmi_note(after_meta.tracks[0], 0, 0, 64, 100, 10, true);
    const bytes song = build_hmi_song(after_meta).bytes;
    const midi_conversion c = convert_hmi_to_midi(song.data(), song.size());
    EXPECT_TRUE(c.smf.empty());
    EXPECT_NE(c.why.find("has a data byte without a status"), std::string::npos) << c.why;
}

TEST(HmiConvert, SongsItCannotTimeOrReadAreRefused) {
    hmi_song_spec recipe = hmi_every_event_song();
    recipe.tick_rate = 0;
    bytes song = build_hmi_song(recipe).bytes;
    midi_conversion c = convert_hmi_to_midi(song.data(), song.size());
    EXPECT_TRUE(c.smf.empty());
    EXPECT_EQ(c.why, "tick rate 0");

    song = build_hmi_song(hmi_every_event_song()).bytes;
    song.resize(song.size() - 1);
    c = convert_hmi_to_midi(song.data(), song.size());
    EXPECT_TRUE(c.smf.empty());
    EXPECT_EQ(c.why, "the input ends inside the 16 bytes after its last track");
}

}  // namespace
