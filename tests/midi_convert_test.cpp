/*
 * Builds small HMP songs in memory, converts them to standard MIDI files and compares the result
 * with hand-written bytes or events. Most tests take one path: a song recipe goes through
 * `build_hmp_song`, then `convert_hmp_to_midi`, and the file is read back by the independent
 * `parse_smf`, so the converter is not judged by its own reader. A conversion answers in three
 * parts that are checked together: the file, the reason for a refusal, and a note listing what had
 * to be changed. The tests near the end skip the song and drive the writing side directly,
 * checking its room limit, its file size guess and its size bound.
 */
#include "formats/hmp/midi_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "formats/hmp/hmp_tracks.h"
#include "hmp_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

// The time is absolute, counted in ticks from the start of the track, not a delta. The data starts
// with the status byte, written out even where the song used running status, and leaves out the
// length of a meta or sysex: a three-byte tempo meta is FF 51 and its three bytes.
smf_event ev(uint64_t time, bytes data) {
    return {time, std::move(data)};
}

// 0x0F4240 is 1,000,000 microseconds a quarter note. With one quarter lasting exactly one second,
// the division of the file equals the ticks per second of the song.
const smf_event tempo_event = ev(0, {0xFF, 0x51, 0x0F, 0x42, 0x40});

// --- fixtures -----------------------------------------------------------------------------------

// A song of two tracks: track 0 empty, track 1 holding `events` then its end.
hmp_song_spec one_track_song(std::initializer_list<uint8_t> events,
                             hmp_layout layout = hmp_layout::old_layout) {
    hmp_song_spec recipe;
    recipe.layout = layout;
    // Track 0 is left empty so that the events sit in a track whose number is not zero. The MIDI
    // file puts its tempo track first, so HMP track 1 is read back as `f.tracks[2]` throughout the
    // tests.
    recipe.tracks.resize(2);
    add_raw(recipe.tracks[1], events);
    return recipe;
}

// Converts `song`, expecting a file the strict reader accepts and, unless `note` is given to
// receive it, no note.
bytes to_midi(const bytes& song, std::string* note = nullptr) {
    const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
    // Non-fatal checks, so a refused song still reports its reason here and the caller goes on
    // with an empty file. Code that indexes into the result has to guard itself.
    EXPECT_FALSE(c.smf.empty()) << c.why;
    EXPECT_TRUE(c.why.empty()) << c.why;
    if (note) {
        *note = c.note;
    } else {
        // A test that passes no `note` thereby asserts that the conversion changed nothing worth
        // reporting. Pass one wherever a repair or a reported drop is expected.
        EXPECT_EQ(c.note, "");
    }
    smf_file f;
    std::string parse_why;
    // The parsed file is thrown away here; parsing serves only as the check that the output is
    // well formed.
    EXPECT_TRUE(parse_smf(c.smf, f, parse_why)) << parse_why;
    return c.smf;
}

smf_file convert_ok(const bytes& song, std::string* note = nullptr) {
    smf_file f;
    std::string parse_why;
    // The parse result can be ignored because `to_midi` has already parsed the same bytes and
    // reported any failure. After such a failure `f` may be incomplete.
    parse_smf(to_midi(song, note), f, parse_why);
    return f;
}

smf_file convert_ok(const hmp_song_spec& recipe, std::string* note = nullptr) {
    return convert_ok(build_hmp_song(recipe).bytes, note);
}

// A refusal has to be total: no bytes, no note, and a reason that is not empty. The reason is
// returned so that the caller can compare its exact wording.
std::string convert_fails(const bytes& song) {
    const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
    EXPECT_TRUE(c.smf.empty()) << "a refused conversion leaves output behind";
    EXPECT_EQ(c.note, "");
    EXPECT_NE(c.why, "");
    return c.why;
}

// The song offset of the n-th byte of track 1's events.
size_t track1_byte(const hmp_built_song& song, size_t n) {
    // The 12 bytes skipped are the chunk's header. Delta bytes count towards `n`, so the status
    // byte of a first event with a one-byte delta is at 1, which is the place most of the expected
    // messages name.
    return song.chunk_offsets[1] + 12 + n;
}

// --- the whole file, byte for byte --------------------------------------------------------------

TEST(MidiConvert, SmallSongByteForByte) {
    hmp_song_spec recipe;
    recipe.tracks.resize(2);
    recipe.tracks[0].end_delta = 0;
    program_change(recipe.tracks[1], 0, 2, 19);
    note_on(recipe.tracks[1], 150, 2, 60, 100);
    note_off(recipe.tracks[1], 60, 2, 60, 64);
    // 16384 is 2^14, the smallest delta that needs three groups of seven bits, so the end event is
    // preceded by a three-byte quantity.
    recipe.tracks[1].end_delta = 16384;
    const bytes expected = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,
        0,    1,    0,    3,    0,    120,             // format 1, 3 tracks, 120
        'M',  'T',  'r',  'k',  0,    0,    0,    11,  // the tempo track
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,      // 1,000,000 us a quarter
        0x00, 0xFF, 0x2F, 0x00,                        //
        'M',  'T',  'r',  'k',  0,    0,    0,    4,   // HMP track 0, empty
        0x00, 0xFF, 0x2F, 0x00,                        //
        'M',  'T',  'r',  'k',  0,    0,    0,    18,  // HMP track 1
        0x00, 0xC2, 19,                                // delta 0
        0x81, 0x16, 0x92, 60,   100,                   // delta 150
        0x3C, 0x82, 60,   64,                          // delta 60
        0x81, 0x80, 0x00, 0xFF, 0x2F, 0x00,            // delta 16384, the end
    };
    // The expected lengths can be checked by hand: the last track holds 3 bytes of program change,
    // 5 of note-on, 4 of note-off and 6 for its end, which makes 18.
    EXPECT_EQ(to_midi(build_hmp_song(recipe).bytes), expected);
}

TEST(MidiConvert, DeltaTimesBecomeVariableLengthQuantities) {
    // The two formats store the same seven-bit groups in opposite order and mark the end in
    // opposite ways. 150 is 1 * 128 + 22: HMP writes the low group first and sets the high bit on
    // the last byte (16 81), while MIDI writes the high group first and sets that bit on all but
    // the last (81 16).
    struct {
        uint32_t ticks;
        bytes hmp, smf;
    } cases[] = {
        {0, {0x80}, {0x00}},
        {60, {0xBC}, {0x3C}},
        {150, {0x16, 0x81}, {0x81, 0x16}},
        {16384, {0x00, 0x00, 0x81}, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0x7F, 0x7F, 0x7F, 0xFF}, {0xFF, 0xFF, 0xFF, 0x7F}},  // the 4-byte limit
    };
    for (const auto& c : cases) {
        // The builder's encoder is checked against hand-written bytes first, so that a fault in
        // the fixture is not taken for one in the converter.
        EXPECT_EQ(hmp_delta(c.ticks), c.hmp) << c.ticks;
        hmp_song_spec recipe;
        recipe.tracks.resize(2);
        note_on(recipe.tracks[1], c.ticks, 0, 60, 1);
        const bytes midi = to_midi(build_hmp_song(recipe).bytes);
        // The tail is cut by counting back from the end, which would step before the start of a
        // file that is too short. The 7 covers three bytes of note-on and four of end event.
        ASSERT_GE(midi.size(), c.smf.size() + 7);
        // The last track: MTrk, length, delta, 90 3C 01, 00 FF 2F 00.
        bytes tail(midi.end() - static_cast<long>(c.smf.size() + 7), midi.end());
        bytes want = c.smf;
        want.insert(want.end(), {0x90, 60, 1, 0x00, 0xFF, 0x2F, 0x00});
        EXPECT_EQ(tail, want) << c.ticks;
    }
}

// --- header, variants and timing ----------------------------------------------------------------

TEST(MidiConvert, BothVariantsGiveTheSameFile) {
    bytes files[2];
    int i = 0;
    for (hmp_layout layout : {hmp_layout::old_layout, hmp_layout::new_layout}) {
        files[i++] = to_midi(build_hmp_song(simple_hmp_song(layout, 6)).bytes);
    }
    // Equal bytes mean that nothing of the header variant reaches the output, so the checks below
    // need only one of the two files.
    EXPECT_EQ(files[0], files[1]);
    smf_file f = convert_ok(build_hmp_song(simple_hmp_song(hmp_layout::new_layout, 6)).bytes);
    EXPECT_EQ(f.format, 1);
    ASSERT_EQ(f.tracks.size(), 7u);  // the tempo track and one per chunk, track 0 included
    EXPECT_EQ(f.tracks[5][1], ev(40, {0x93, 52, 100}));  // HMP track 4
}

TEST(MidiConvert, DivisionIsTheTickRateAndOnlyTheFirstTrackHoldsTheTempo) {
    // 32767 is the highest rate that still fits the 15 bits of a MIDI division; above it the rate
    // can no longer be used as the division directly.
    for (uint32_t rate : {120u, 60u, 70u, 32767u}) {
        hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
        recipe.tick_rate = rate;
        recipe.ticks_per_quarter = 480;  // of the source song: nothing times by it
        smf_file f = convert_ok(recipe);
        EXPECT_EQ(f.division, rate);
        ASSERT_EQ(f.tracks.size(), 4u);
        EXPECT_EQ(f.tracks[0], std::vector<smf_event>{tempo_event}) << rate;
        for (size_t t = 1; t < f.tracks.size(); ++t) {
            // The end event does not trip this check, because the reader reports it through
            // `track_ends` and not as an event of the track.
            for (const smf_event& e : f.tracks[t]) EXPECT_NE(e.data[0], 0xFF) << rate;
        }
    }
}

TEST(MidiConvert, EmptyTracksKeepTheirEndTime) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    recipe.tracks[0].end_delta = 500;
    smf_file f = convert_ok(recipe);
    EXPECT_TRUE(f.tracks[1].empty());
    // The 500 ticks can only be seen in the end time, since the track has no events. Dropping the
    // delta of the end event would shorten the track without changing its event list.
    EXPECT_EQ(f.track_ends[1], 500u);
}

TEST(MidiConvert, BranchDataAfterTheLastTrackIsIgnored) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 4);
    // The branch data holds bytes that look like a note-on and part of an end event, so reading on
    // past the last chunk would be likely to show in the output.
    recipe.tracks[2].branch_points.push_back(hmp_branch_point(0x10, 1, {0x90, 0xFF, 0x2F}));
    const hmp_built_song whole = build_hmp_song(recipe);
    // Cutting at `tracks_end` leaves the header and the chunks alone, which also shows that a song
    // without any branch data converts.
    const bytes tracks_only(whole.bytes.begin(), whole.bytes.begin() + whole.tracks_end);
    EXPECT_EQ(to_midi(whole.bytes), to_midi(tracks_only));
}

// --- events -------------------------------------------------------------------------------------

TEST(MidiConvert, RunningStatusOnInputIsWrittenOut) {
    // Note-on 60, then 64 and 60 again (velocity 0) by running status; a dropped HMI controller
    // keeps running status for the controller after it.
    smf_file f = convert_ok(one_track_song({
        0x80, 0x91, 60, 100,  // delta 0
        0x8A, 64, 90,         // delta 10, running status
        0x94, 60, 0,          // delta 20
        0x80, 0xB1, 108, 1,   // delta 0, local branch point: dropped
        0x85, 7, 99,          // delta 5, running status: controller 7
    }));
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(0, {0x91, 60, 100}), ev(10, {0x91, 64, 90}),
                                                   ev(30, {0x91, 60, 0}), ev(35, {0xB1, 7, 99})}));
}

TEST(MidiConvert, LoopControllersBecomeMarkersWhateverTheirValue) {
    // Values of 0x80 and 0xFF look like status bytes, yet they must be consumed as the
    // controller's data. They also leave no note, unlike the high value of an ordinary controller,
    // because the value is not carried into the marker.
    for (uint8_t value : {0x00, 0x7F, 0xFF, 0x80}) {
        smf_file f = convert_ok(one_track_song({
            0x80, 0xB0, 110, value,  // loop start at 0
            0x8A, 0x90, 60, 100,     // delta 10
            0x94, 0xB0, 111, value,  // loop end at 30
            0x80, 0x80, 60, 64,      // note-off at 30
        }));
        const std::string start = "loopStart", end = "loopEnd";
        bytes start_meta = {0xFF, 0x06}, end_meta = {0xFF, 0x06};
        start_meta.insert(start_meta.end(), start.begin(), start.end());
        end_meta.insert(end_meta.end(), end.begin(), end.end());
        // The loop end and the note-off share tick 30 and have to keep their order from the song.
        EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(0, start_meta), ev(10, {0x90, 60, 100}),
                                                       ev(30, end_meta), ev(30, {0x80, 60, 64})}))
            << int(value);
    }
}

TEST(MidiConvert, HmiControllersAreDroppedAndTheirTimeKept) {
    for (uint8_t control : {103, 104, 106, 107, 108, 109, 113, 114, 116, 117, 119}) {
        // A value of 0xFF checks that a dropped controller is not first repaired and reported:
        // `convert_ok` gets no `note` here, so any note fails the test.
        for (uint8_t value : {0x01, 0xFF}) {
            smf_file f = convert_ok(one_track_song({
                0x8A, 0xB3, control, value,  // delta 10
                0x94, 0x93, 60, 100,         // delta 20
            }));
            // The 10 ticks before the dropped controller are added to the 20 before the note,
            // giving 30. Losing them would shift the rest of the track earlier.
            EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(30, {0x93, 60, 100})}) << int(control);
        }
    }
    // Controllers between and beside them are music and stay.
    for (uint8_t control : {102, 105, 112, 115, 118, 120}) {
        // The list includes the direct neighbours of the dropped numbers, such as 105 between 104
        // and 106, so replacing the exact set with a range would fail.
        smf_file f = convert_ok(one_track_song({0x8A, 0xB3, control, 5}));
        EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(10, {0xB3, control, 5})}) << int(control);
    }
}

TEST(MidiConvert, DriverEventsAreDroppedAndTheirTimeKept) {
    std::string note;
    const hmp_built_song song = build_hmp_song(one_track_song({
        0x85, 0xFE, 0x00,                 // delta 5, no data
        0x86, 0xFE, 0x03, 0x10, 0xFF, 7,  // delta 6, three bytes of any value
        0x87, 0x90, 60, 100,              // delta 7
        0x88, 0xFE, 0x01, 0x00,           // delta 8, before the end
    }));
    smf_file f = convert_ok(song.bytes, &note);
    EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(18, {0x90, 60, 100})});
    // The last driver event has no event after it to take over its 8 ticks, so they must reach the
    // end of the track: 5 + 6 + 7 + 8 = 26.
    EXPECT_EQ(f.track_ends[2], 26u);
    // The count covers the whole song while the place is that of the first dropped event alone.
    // Byte 1 is its FE, just after the one-byte delta.
    EXPECT_EQ(note,
              "converted to MIDI with changes: driver events (FE) dropped: 3, the first in "
              "track 1 at byte " +
                  std::to_string(track1_byte(song, 1)) + " of the song");
}

TEST(MidiConvert, MetasAndSysexAreCopiedTempoMetasAndHighBytesDropped) {
    hmp_song_spec recipe = one_track_song({
        0x81, 0xFF, 0x01, 0x05, 'h',  'e',  'l',  'l', 'o',  // text at 1
        0x82, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,                  // sysex at 3
        0x83, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,            // tempo at 6: dropped
        0x84, 0xF7, 0x02, 0xF3, 0x01,                        // escape at 10: dropped
        0x80, 0xF7, 0x02, 0x43, 0x12,                        // escape at 10
    });
    // A meta longer than 127 bytes: a two-byte length.
    add_raw(recipe.tracks[1], {0x80, 0xFF, 0x7F, 0x81, 0x02});
    // The length bytes 81 02 mean 1 * 128 + 2 = 130. Lengths put the high group first, as in MIDI,
    // although the deltas of the same song put the low group first.
    recipe.tracks[1].events.insert(recipe.tracks[1].events.end(), 130, 0x55);
    std::string note;
    // The song is built once here from the recipe and again below for its offsets. Both builds
    // have to agree for the places in the note to match.
    smf_file f = convert_ok(recipe, &note);
    bytes long_meta = {0xFF, 0x7F};
    long_meta.insert(long_meta.end(), 130, 0x55);
    // The tempo meta at 6 and the first escape at 10 are gone but their deltas still count: 6 + 4
    // = 10 for the second escape. A dropped tempo keeps the file at the single tempo set by its
    // first track.
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(1, {0xFF, 0x01, 'h', 'e', 'l', 'l', 'o'}),
                                                   ev(3, {0xF0, 0x7E, 0x7F, 0xF7}),
                                                   ev(10, {0xF7, 0x43, 0x12}), ev(10, long_meta)}));
    const hmp_built_song song = build_hmp_song(recipe);
    // Byte 16 follows 9 bytes of text event, 6 of sysex and the delta of the tempo meta. Byte 23
    // follows that 7-byte tempo event and one more delta.
    EXPECT_EQ(note,
              "converted to MIDI with changes: tempo metas dropped: 1, the first in track 1 "
              "at byte " +
                  std::to_string(track1_byte(song, 16)) +
                  " of the song; sysex events holding bytes of 0x80 or more dropped: 1, "
                  "the first in track 1 at byte " +
                  std::to_string(track1_byte(song, 23)) + " of the song");
}

TEST(MidiConvert, TrackEndsAtItsFirstEndEvent) {
    // Players stop a track at FF 2F; what follows inside the chunk is not played.
    smf_file f = convert_ok(one_track_song({
        0x8A, 0x90, 60, 100,     // delta 10
        0x85, 0xFF, 0x2F, 0x00,  // the end, at 15
        0x80, 0x90, 64, 100,     // never played
    }));
    EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(10, {0x90, 60, 100})});
    // The end time comes from the end event inside the events, 10 + 5 = 15. The end that the
    // builder appends to the chunk comes too late to count.
    EXPECT_EQ(f.track_ends[2], 15u);
}

TEST(MidiConvert, EveryChannelEventKind) {
    hmp_track_spec t;
    note_off(t, 0, 1, 60, 10);
    note_on(t, 1, 2, 61, 20);
    add_event(t, 1, {0xA3, 62, 30});  // key pressure
    control_change(t, 1, 4, 7, 40);
    program_change(t, 1, 5, 50);
    add_event(t, 1, {0xD6, 60});  // channel pressure
    // 0x3FFF is the highest 14-bit bend; both of its seven-bit halves are 0x7F. Together with the
    // program change and the channel pressure, which take one data byte each, this covers both
    // event sizes.
    pitch_bend(t, 1, 7, 0x3FFF);
    hmp_song_spec recipe;
    recipe.tracks = {hmp_track_spec{}, t};
    smf_file f = convert_ok(recipe);
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(0, {0x81, 60, 10}), ev(1, {0x92, 61, 20}),
                                                   ev(2, {0xA3, 62, 30}), ev(3, {0xB4, 7, 40}),
                                                   ev(4, {0xC5, 50}), ev(5, {0xD6, 60}),
                                                   ev(6, {0xE7, 0x7F, 0x7F})}));
}

// --- refused songs ------------------------------------------------------------------------------

// Data bytes of 0x80 or more are taken as WildMIDI plays them, as near as a file can hold.
TEST(MidiConvert, DataBytesOf0x80OrMoreAreRepairedWithANote) {
    // The repair depends on the role of the byte. A key keeps its low seven bits, so 0xBC becomes
    // 60, while a velocity or value is held at the top, so 0x80 becomes 0x7F and not 0. A
    // controller or program number has no near equivalent, so its event is dropped.
    const std::string masked = "key numbers and bend low bytes of 0x80 or more masked to 7 bits";
    // A high byte of 0x80 or more puts the whole bend out of range, so both bytes become 0x7F. The
    // low byte is then not reported as masked as well, even where it is 0x90: one event gives one
    // change here.
    const std::string bend = "bends beyond the bend range set to the highest bend";
    const std::string clamped =
        "velocities, controller values and pressures of 0x80 or more set to 0x7F";
    const std::string dropped = "controllers and program changes numbered 0x80 or more dropped";
    struct {
        std::initializer_list<uint8_t> events;
        std::vector<smf_event> want;  // track 1's events
        std::string change;
        // With running status there is no status byte to point at, so the place is the event's
        // first data byte: 61 at byte 5 in the last case.
        size_t at;  // of the first changed event, in track 1's events
    } cases[] = {
        {{0x80, 0x90, 60, 0x80}, {ev(0, {0x90, 60, 0x7F})}, clamped, 1},   // velocity
        {{0x80, 0x90, 0xBC, 100}, {ev(0, {0x90, 60, 100})}, masked, 1},    // key
        {{0x80, 0x80, 60, 0xC0}, {ev(0, {0x80, 60, 0x7F})}, clamped, 1},   // note-off velocity
        {{0x80, 0xA2, 0xBC, 0x10}, {ev(0, {0xA2, 60, 0x10})}, masked, 1},  // key pressure
        {{0x80, 0x90, 60, 1, 0x80, 0xC0, 0xFF}, {ev(0, {0x90, 60, 1})}, dropped, 5},  // program
        {{0x80, 0xB0, 0x85, 1}, {}, dropped, 1},                                      // controller
        {{0x80, 0xB0, 7, 0xA0}, {ev(0, {0xB0, 7, 0x7F})}, clamped, 1},                // its value
        {{0x80, 0xD3, 0xA0}, {ev(0, {0xD3, 0x7F})}, clamped, 1},        // channel pressure
        {{0x80, 0xE0, 0, 0xA1}, {ev(0, {0xE0, 0x7F, 0x7F})}, bend, 1},  // bend high byte
        {{0x80, 0xE0, 0x90, 0xA1}, {ev(0, {0xE0, 0x7F, 0x7F})}, bend, 1},
        {{0x80, 0xE0, 0x90, 0x21}, {ev(0, {0xE0, 0x10, 0x21})}, masked, 1},  // bend low byte
        {{0x80, 0x90, 60, 1, 0x80, 61, 0xC0},                                // by running status
         {ev(0, {0x90, 60, 1}), ev(0, {0x90, 61, 0x7F})},
         clamped,
         5},
    };
    for (const auto& c : cases) {
        const hmp_built_song song = build_hmp_song(one_track_song(c.events));
        std::string note;
        smf_file f = convert_ok(song.bytes, &note);
        EXPECT_EQ(f.tracks[2], c.want) << c.change;
        EXPECT_EQ(note, "converted to MIDI with changes: " + c.change +
                            ": 1, the first in track 1 at byte " +
                            std::to_string(track1_byte(song, c.at)) + " of the song");
    }
}

TEST(MidiConvert, OneNoteCountsEveryChangeOfASong) {
    // Two bends of the same kind must merge into one clause that counts 2 and names the first, at
    // byte 1; the second, at byte 5, does not appear. The driver event's FE is at byte 9.
    hmp_song_spec recipe = one_track_song({
        0x80, 0xE0, 0x00, 0xA1,  // bend high byte
        0x80, 0xE0, 0x00, 0xA1,  // again
        0x80, 0xFE, 0x00,        // driver event
    });
    // This change lies earliest in the song yet its clause comes last in the note, so the clauses
    // do not follow the order of places.
    add_raw(recipe.tracks[0], {0x80, 0xFF, 0x85, 0x01, 0x00});  // meta type 0x85, in track 0
    std::string note;
    convert_ok(recipe, &note);
    const hmp_built_song song = build_hmp_song(recipe);
    const size_t track0 = song.chunk_offsets[0] + 12;
    EXPECT_EQ(note,
              "converted to MIDI with changes: bends beyond the bend range set to the "
              "highest bend: 2, the first in track 1 at byte " +
                  std::to_string(track1_byte(song, 1)) +
                  " of the song; driver events (FE) dropped: 1, the first in track 1 at "
                  "byte " +
                  std::to_string(track1_byte(song, 9)) +
                  " of the song; metas of type 0x80 or more dropped: 1, the first in track "
                  "0 at byte " +
                  std::to_string(track0 + 1) + " of the song");
}

// Metas that no strict reader takes are dropped, their time kept; the others stay.
TEST(MidiConvert, MetasAStrictReaderRefusesAreDropped) {
    // The same `length` clause is also expected for values out of range, such as 8 sharps, an
    // unknown mode or channel 16, although the lengths of those metas are right.
    const std::string type = "metas of type 0x80 or more dropped";
    const std::string length = "metas of a length their type does not allow dropped";
    struct {
        std::initializer_list<uint8_t> meta;
        std::string change;  // empty: copied
    } cases[] = {
        {{0xFF, 0x85, 0x02, 0x41, 0x42}, type},
        {{0xFF, 0xFF, 0x00}, type},
        {{0xFF, 0x80, 0x00}, type},
        {{0xFF, 0x58, 0x03, 4, 2, 24}, length},  // time signature
        {{0xFF, 0x58, 0x04, 4, 2, 24, 8}, ""},
        {{0xFF, 0x59, 0x02, 0x08, 0x00}, length},  // 8 sharps
        {{0xFF, 0x59, 0x02, 0xF9, 0x01}, ""},      // 7 flats, minor
        {{0xFF, 0x59, 0x02, 0x00, 0x02}, length},  // no such mode
        {{0xFF, 0x20, 0x01, 0x10}, length},        // channel 16
        {{0xFF, 0x20, 0x01, 0x0F}, ""},
        {{0xFF, 0x21, 0x02, 0x00, 0x00}, length},  // port
        {{0xFF, 0x54, 0x04, 0, 0, 0, 0}, length},  // SMPTE offset
        {{0xFF, 0x00, 0x01, 0x05}, length},        // sequence number
        {{0xFF, 0x00, 0x00}, ""},
        {{0xFF, 0x7F, 0x03, 0x00, 0x80, 0xFF}, ""},  // sequencer data: any bytes
        {{0xFF, 0x01, 0x02, 0xC1, 0xE9}, ""},        // text: any bytes
    };
    for (const auto& c : cases) {
        // The recipe starts with a bare delta that the meta appended next completes, so the meta's
        // FF lands at byte 1 in each case.
        hmp_song_spec recipe = one_track_song({0x85});  // delta 5
        add_raw(recipe.tracks[1], c.meta);
        add_raw(recipe.tracks[1], {0x83, 0x90, 60, 1});  // delta 3
        std::string note;
        smf_file f = convert_ok(recipe, &note);
        std::vector<smf_event> want;
        const bytes meta(c.meta);
        if (c.change.empty()) {
            bytes event = {0xFF, meta[1]};
            // Skipping three bytes leaves out FF, the type and the length, as the reader's events
            // carry no length. This works because the lengths in the table fit in one byte.
            event.insert(event.end(), meta.begin() + 3, meta.end());
            want.push_back(ev(5, event));
        }
        // The note stays at 5 + 3 = 8 whether the meta before it is copied or dropped.
        want.push_back(ev(8, {0x90, 60, 1}));
        EXPECT_EQ(f.tracks[2], want) << int(meta[1]);
        const hmp_built_song song = build_hmp_song(recipe);
        EXPECT_EQ(note, c.change.empty()
                            ? ""
                            : "converted to MIDI with changes: " + c.change +
                                  ": 1, the first in track 1 at byte " +
                                  std::to_string(track1_byte(song, 1)) + " of the song")
            << int(meta[1]);
    }
}

TEST(MidiConvert, SysexHoldingHighBytesIsDropped) {
    // The one high byte allowed is an F7 that closes an F0 event. The same byte in the middle, or
    // a high byte in an F7 packet, makes the whole event go. A packet without a closing F7 and an
    // empty one are both kept.
    struct {
        std::initializer_list<uint8_t> event;
        bool kept;
    } cases[] = {
        {{0xF0, 0x04, 0x7E, 0x90, 0xA0, 0xF7}, false},
        {{0xF0, 0x03, 0x7E, 0xF7, 0x7F}, false},  // an F7 that does not close it
        {{0xF0, 0x03, 0x7E, 0x7F, 0xF7}, true},
        {{0xF0, 0x02, 0x7E, 0x7F}, true},  // continued in a later packet
        {{0xF7, 0x02, 0x90, 0x01}, false},
        {{0xF7, 0x00}, true},
    };
    for (const auto& c : cases) {
        hmp_song_spec recipe = one_track_song({0x80});
        add_raw(recipe.tracks[1], c.event);
        std::string note;
        smf_file f = convert_ok(recipe, &note);
        EXPECT_EQ(f.tracks[2].size(), c.kept ? 1u : 0u);
        EXPECT_EQ(note.empty(), c.kept) << note;
    }
}

TEST(MidiConvert, EventErrorsNameTheTrackAndPlace) {
    struct {
        const char* name;
        std::initializer_list<uint8_t> events;
        // Cases that break off at the end of the chunk turn the end event off, as its bytes would
        // otherwise be read as the missing data. A length that overruns the chunk keeps it, since
        // the few bytes of the end event do not make up for 16 or 127.
        bool ended;
        // The place depends on the error: a bad delta is named by its first byte, a cut event by
        // its status, and a missing event or end by the end of the chunk, which is why `at` is 5
        // after five bytes.
        size_t at;
        const char* what;
    } cases[] = {
        {"a delta with a group at bit 35",
         {0x80, 0x90, 60, 1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x80, 60, 1},
         true,
         4,
         "has a delta time past 32 bits"},
        {"a delta cut off by the chunk's end",
         {0x80, 0x90, 60, 1, 0x05},
         false,
         4,
         "is cut off in a delta time"},
        {"a delta without its event", {0x80, 0x90, 60, 1, 0x85}, false, 5, "has an event cut off"},
        {"a note cut off", {0x80, 0x90, 60}, false, 1, "has an event cut off"},
        {"a program change cut off", {0x80, 0xC0}, false, 1, "has an event cut off"},
        {"a meta cut off in its data",
         {0x80, 0xFF, 0x01, 0x05, 'a', 'b'},
         false,
         1,
         "has an event cut off"},
        {"a meta cut off before its type", {0x80, 0xFF}, false, 1, "has an event cut off"},
        {"a sysex longer than the chunk",
         {0x80, 0xF0, 0x7F, 0xF7},
         true,
         1,
         "has an event cut off"},
        {"a meta length past the chunk, of 5 bytes",
         {0x80, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00},
         true,
         1,
         "has an event cut off"},
        {"a driver event longer than the chunk",
         {0x80, 0xFE, 0x10, 0x00},
         true,
         1,
         "has an event cut off"},
        {"running status at the start",
         {0x80, 60, 100},
         true,
         1,
         "has a data byte without a status"},
        {"running status after a meta",
         {0x80, 0x90, 60, 1, 0x80, 0xFF, 0x01, 0x00, 0x80, 61, 1},
         true,
         9,
         "has a data byte without a status"},
        {"a system common message", {0x80, 0xF2, 0x00, 0x00}, true, 1, "has an unknown event 0xF2"},
        {"no end event", {0x80, 0x90, 60, 1}, false, 4, "has no end-of-track event"},
    };
    for (const auto& c : cases) {
        hmp_song_spec recipe = one_track_song(c.events);
        recipe.tracks[1].ended = c.ended;
        const hmp_built_song song = build_hmp_song(recipe);
        EXPECT_EQ(convert_fails(song.bytes), "track 1 " + std::string(c.what) + " at byte " +
                                                 std::to_string(track1_byte(song, c.at)) +
                                                 " of the song")
            << c.name;
    }
}

TEST(MidiConvert, TimeOwedPastTheLimitOfAMidiDeltaIsCarriedByEmptyTextMetas) {
    // Two dropped events of the largest delta, then a note: 2^29 - 2 ticks with nothing between.
    const hmp_built_song song = build_hmp_song(one_track_song({
        0x7F,
        0x7F,
        0x7F,
        0xFF,
        0xFE,
        0x00,  // driver event
        0x7F,
        0x7F,
        0x7F,
        0xFF,
        0xFE,
        0x00,  // driver event
        0x80,
        0x90,
        60,
        1,
    }));
    std::string note;
    smf_file f = convert_ok(song.bytes, &note);
    // The 0x1FFFFFFE ticks owed are split in two: the empty text meta takes the largest delta,
    // 0x0FFFFFFF, and the note the remaining 0x0FFFFFFF. One meta is enough, as the rest just
    // fits.
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(0x0FFFFFFF, {0xFF, 0x01}),
                                                   ev(0x1FFFFFFE, {0x90, 60, 1})}));
    // The gap is placed at byte 13, the status of the note that needed it, and not at the dropped
    // events where the time built up.
    EXPECT_EQ(note,
              "converted to MIDI with changes: driver events (FE) dropped: 2, the first in "
              "track 1 at byte " +
                  std::to_string(track1_byte(song, 4)) +
                  " of the song; gaps longer than a midi delta carried by empty text "
                  "metas: 1, the first in track 1 at byte " +
                  std::to_string(track1_byte(song, 13)) + " of the song");
}

// Tick rates above 32767 take the exact ratio in its smallest terms; one whose smallest
// division is still above 32767 has no exact timing, and takes WildMIDI's, with a note.
TEST(MidiConvert, TickRatesAboveTheDivisionLimitKeepTheirExactTiming) {
    // Exact timing needs division / tempo = rate / 1,000,000. For 32768 both sides divide by 64,
    // which gives 512 and 15625. 32771 shares no factor with a million and stays above 32767, so
    // the fallback takes division 60 and a tempo of 60,000,000 / 32771, cut to 1830.
    struct {
        uint32_t rate, division, tempo;
        bool exact;
    } cases[] = {
        {32768, 512, 15625, true},    {40000, 1, 25, true},    {2000000, 2, 1, true},
        {4000000000u, 4000, 1, true}, {60000000, 60, 1, true}, {32771, 60, 1830, false},
        {59999999, 60, 1, false},
    };
    for (const auto& c : cases) {
        hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
        recipe.tick_rate = c.rate;
        std::string note;
        smf_file f = convert_ok(recipe, &note);
        EXPECT_EQ(note, c.exact ? ""
                                : "converted to MIDI with changes: tick rate " +
                                      std::to_string(c.rate) +
                                      " has no exact midi timing: timed as WildMIDI "
                                      "times it, division 60 and " +
                                      std::to_string(c.tempo) + " us a quarter note");
        EXPECT_EQ(f.division, c.division) << c.rate;
        // Fatal, because the next check indexes the first event.
        ASSERT_FALSE(f.tracks[0].empty());
        // The tempo is stored high byte first in three bytes: 15625 is 0x3D09, so the data ends in
        // 00 3D 09.
        EXPECT_EQ(f.tracks[0][0], ev(0, {0xFF, 0x51, uint8_t(c.tempo >> 16), uint8_t(c.tempo >> 8),
                                         uint8_t(c.tempo)}))
            << c.rate;
    }
}

TEST(MidiConvert, SongErrors) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 4);
    // Without branch data the song ends with its last chunk, so cutting a single byte at
    // `tracks_end - 1` must already truncate chunk 3.
    recipe.branch_data = false;
    const hmp_built_song good = build_hmp_song(recipe);
    const size_t c2 = good.chunk_offsets[2];
    // In these cases the first number of the damage is the length the song is cut to; the other
    // two are an offset and the value put there. Offsets 4 bytes into a chunk hit its length, and
    // a cut at 6 bytes falls inside its 12-byte header.
    struct {
        const char* name;
        song_damage damage;
        const char* why;
    } cases[] = {
        {"unknown variant", {0, 0x10, 1}, "unknown header variant"},
        {"no tracks", {0, 0x30, 0}, "track count 0 outside 1 to 32"},
        {"33 tracks", {0, 0x30, 33}, "track count 33 outside 1 to 32"},
        {"tick rate 0", {0, 0x38, 0}, "tick rate 0"},
        {"a tick rate no timing can hold",
         {0, 0x38, 60000007},
         "tick rate 60000007 has no midi timing"},
        {"header cut off", {0x30, 0, 0}, "header runs past the end of the song"},
        {"a chunk header cut off", {c2 + 6, 0, 0}, "chunk 2 header runs past the end of the song"},
        {"a chunk length past the song",
         {0, c2 + 4, 0x10000},
         "chunk 2 runs past the end of the song"},
        {"a truncated last chunk",
         {good.tracks_end - 1, 0, 0},
         "chunk 3 runs past the end of the song"},
        {"a chunk shorter than its header",
         {0, c2 + 4, 4},
         "chunk 2 length 4 is shorter than its header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_fails(damaged(good.bytes, c.damage)), c.why) << c.name;
    }
}

// A file over the cap is refused from the first pass, before any of it is built. A gap of
// 2^32 - 1 ticks in 5 bytes before a running-status program change makes 115 bytes of file
// from 6 of song (16 empty text metas carry the time), the most the conversion makes.
TEST(MidiConvert, AFileLargerThanTheCapIsRefused) {
    // Rounding the quotient up by one makes these events alone exceed the cap, whatever the
    // headers add, from a song of only about 14 MB.
    const uint64_t events = max_midi_file_size / 115 + 1;
    hmp_song_spec recipe = one_track_song({0x80, 0xC0, 5});
    std::vector<uint8_t>& e = recipe.tracks[1].events;
    e.reserve(e.size() + 6 * events);
    // The delta bytes hold 28 set bits and then 0xF at bit 28, which is 2^32 - 1. That is 16 gaps
    // of 2^28 - 1 and 15 ticks over: 16 metas of 7 bytes make 112, and the last delta with its
    // status and program makes 3 more. The status counts in the file although the song leaves it
    // out.
    for (uint64_t i = 0; i < events; ++i) e.insert(e.end(), {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 5});
    const bytes song = build_hmp_song(recipe).bytes;
    // MThd, the tempo track, track 0, then track 1: MTrk, the program changes, its end.
    const uint64_t size = 14 + 19 + 12 + 8 + 3 + 115 * events + 4;
    EXPECT_EQ(convert_fails(song), "the midi file would be " + std::to_string(size) +
                                       " bytes, more than the 256 MiB allowed");
}

// WildMIDI reads deltas and lengths of any number of bytes, a delta's value in 32 bits.
TEST(MidiConvert, LongDeltasAndLengthsAreReadAsWildmidiReadsThem) {
    const hmp_built_song song = build_hmp_song(one_track_song({
        0x0A, 0x00, 0x00, 0x00, 0x80, 0x90, 60,   1,               // delta 10 in 5 bytes
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x90, 61,  1,    // in 7
        0x00, 0x00, 0x00, 0x00, 0x81, 0x90, 62,   1,               // 2^28
        0x0A, 0x00, 0x00, 0x00, 0x10, 0x80, 0x90, 63,   1,         // 2^32 + 10: 10
        0x80, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x02, 'h', 'i',  // a length in 5 bytes
    }));
    std::string note;
    smf_file f = convert_ok(song.bytes, &note);
    // The first two deltas bring the time to 20 and the third adds 2^28. That is one tick more
    // than a MIDI delta holds, so an empty text meta takes 2^28 - 1 and the note follows one tick
    // later.
    const uint64_t t = 20 + (uint64_t(1) << 28);
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(10, {0x90, 60, 1}), ev(20, {0x90, 61, 1}),
                                                   ev(20 + 0x0FFFFFFF, {0xFF, 0x01}),
                                                   ev(t, {0x90, 62, 1}), ev(t + 10, {0x90, 63, 1}),
                                                   ev(t + 10, {0xFF, 0x01, 'h', 'i'})}));
    // In the fourth delta the group 0x10 stands at bit 28 and is worth 2^32, so only the 10 below
    // it remains. The over-long encodings of small values are not reported, as their value is
    // unchanged.
    EXPECT_EQ(note,
              "converted to MIDI with changes: gaps longer than a midi delta carried by "
              "empty text metas: 1, the first in track 1 at byte " +
                  std::to_string(track1_byte(song, 23)) +
                  " of the song; delta times of 2^32 ticks or more cut to their low 32 "
                  "bits, as WildMIDI reads them: 1, the first in track 1 at byte " +
                  std::to_string(track1_byte(song, 32)) + " of the song");
}

// The writing pass stores into a buffer of the size the counting pass found: whatever is put,
// nothing lands past the room, and every byte is counted, in each of the ways bytes are put.
TEST(MidiConvert, SinkStoresWithinItsRoomAndCountsPastIt) {
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct way {
        const char* name;
        void (*put)(smf_sink&, const uint8_t (&)[8]);
    };
    const way ways[] = {
        {"bytes", [](smf_sink& s, const uint8_t(&p)[8]) { s.put(p, 3); }},
        {"one byte", [](smf_sink& s, const uint8_t(&p)[8]) { s.put(p[0]); }},
        {"short", [](smf_sink& s, const uint8_t(&p)[8]) { s.put_short(p, 3); }},
        {"list",
         [](smf_sink& s, const uint8_t(&)[8]) {
             s.put({9, 9, 9});
         }},
        {"quantity", [](smf_sink& s, const uint8_t(&)[8]) { s.put_vlq(0x0FFFFFFF); }},
    };
    for (const way& w : ways) {
        SCOPED_TRACE(w.name);
        uint8_t buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), uint8_t{0xEE});
        // The sink is told of 10 bytes while the buffer has 16, so an overrun lands in the 0xEE
        // filler where it can be seen, not outside the array. Twelve puts pass the room in each
        // way, and puts of 3 or 4 bytes straddle the limit.
        smf_sink sink{buffer, 10};
        for (int i = 0; i < 12; ++i) w.put(sink, eight);
        for (int i = 10; i < 16; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
        // A default sink has no buffer and only counts. Its size must equal that of the sink that
        // ran out of room, since the counting pass decides how much the writing pass is given.
        smf_sink count;
        for (int i = 0; i < 12; ++i) w.put(count, eight);
        EXPECT_EQ(sink.size, count.size);
        EXPECT_GT(sink.size, 10u);
    }
    // A track's length is stored where it was counted, and never past the room.
    uint8_t buffer[4] = {0, 0, 0, 0};
    smf_sink sink{buffer, 2};
    // Offset 1 is the last inside the room of 2, and offset 2 the first outside it, though still
    // inside the real array.
    sink.patch(1, 7);
    sink.patch(2, 7);
    EXPECT_EQ(buffer[1], 7);
    EXPECT_EQ(buffer[2], 0);
}

// The file is written once into scratch of the guessed size, and again at its exact size only
// where it outgrows the guess (or the guess is too large for scratch): the same bytes and note
// whatever the guess.
TEST(MidiConvert, EveryGuessOfTheFileSizeGivesTheSameFile) {
    int passes = 0;
    // The callback may run twice for one conversion, so the writer and its pending time are
    // created inside it and each run puts the same bytes. Only `passes` outlives a run, and the
    // test resets it.
    const smf_writing write = [&passes](smf_sink& sink, change_tally& tally, uint32_t division,
                                        uint32_t tempo, std::string& why) {
        ++passes;
        put_smf_head(sink, 2, division, tempo);
        const uint64_t start = open_track(sink);
        track_writer w{sink, tally, 1};
        for (uint8_t key = 0; key < 100; ++key) {
            const uint8_t data[2] = {key, 0x90};  // a velocity to clamp, for the note
            hmp_event e;
            e.status = 0x90;
            e.data = data;
            e.size = 2;
            // The gaps grow from 0 to 99 ticks and the high velocity is clamped on every note, so
            // the file has varied content and the note a count of 100 to compare.
            w.pending += key;
            convert_channel_event(w, e);
        }
        // One tick more than a delta can hold, which brings the empty text meta into the output
        // too.
        w.pending = max_smf_delta + 1;
        w.put_marker(7, "loopEnd");
        return close_track(w, 8, start, 1, why);
    };
    midi_conversion exact;
    convert_to_smf(120, write, exact);
    ASSERT_FALSE(exact.smf.empty()) << exact.why;
    // Without a guess the file is counted first and then written, and the result serves as the
    // reference for the guesses below.
    EXPECT_EQ(passes, 2);
    EXPECT_NE(exact.note, "");
    const uint64_t size = exact.smf.size();
    const struct {
        uint64_t guess;
        int passes;
    } cases[] = {{10, 2}, {size - 1, 2}, {size, 1}, {size + 100, 1}, {max_smf_scratch + 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.guess);
        passes = 0;
        midi_conversion result;
        convert_to_smf(120, write, result, c.guess);
        EXPECT_EQ(passes, c.passes);
        EXPECT_EQ(result.smf, exact.smf);
        // Comparing the notes shows that a second pass does not count the changes twice.
        EXPECT_EQ(result.note, exact.note);
        EXPECT_EQ(result.why, "");
    }
}

// The guess the HMP conversion takes holds the file of the song that grows most.
TEST(MidiConvert, TheSizeBoundHoldsTheFileOfTheLargestGrowth) {
    hmp_song_spec recipe = one_track_song({0x80, 0xC0, 5});
    for (int i = 0; i < 10000; ++i) {
        recipe.tracks[1].events.insert(recipe.tracks[1].events.end(),
                                       {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 5});
    }
    const bytes song = build_hmp_song(recipe).bytes;
    const midi_conversion c = convert_hmp_to_midi(song.data(), song.size());
    ASSERT_FALSE(c.smf.empty()) << c.why;
    // The repeated events grow by 115 / 6, about 19.2 times. Asking for more than 18 leaves room
    // for the headers of the song and shows that the input really comes near the worst case.
    EXPECT_GT(c.smf.size(), 18 * song.size());
    EXPECT_LE(c.smf.size(), smf_size_bound(song.size()));
    // The bound is 115 / 6 of the song size, rounded up, plus 33 for the file header and the tempo
    // track (14 + 19). One byte gives 19.2, so 20; rounding down could make the bound too small.
    EXPECT_EQ(smf_size_bound(6), 115u + 33u);
    EXPECT_EQ(smf_size_bound(1), 20u + 33u);
}

}  // namespace
