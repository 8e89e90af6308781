#include "midi_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hmp_song_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// --- a small strict reader of Standard MIDI Files, independent of the converter -----------------

struct smf_event {
    uint64_t time;  // ticks from the start of the track
    bytes data;     // channel: status and data; meta: FF, type, data; sysex: F0 or F7, data
    bool operator==(const smf_event& o) const { return time == o.time && data == o.data; }
};

std::ostream& operator<<(std::ostream& os, const smf_event& e) {
    os << "@" << e.time << ":";
    for (uint8_t b : e.data) os << " " << std::hex << int(b) << std::dec;
    return os;
}

struct smf_file {
    uint16_t format = 0, division = 0;
    std::vector<std::vector<smf_event>> tracks;  // the end-of-track events left out
    std::vector<uint64_t> track_ends;            // the time of each track's FF 2F 00
};

// Refuses running status, data bytes of 0x80 or more, a track without FF 2F 00 as its last
// event and anything after it, and lengths that do not add up.
bool parse_smf(const bytes& b, smf_file& f, std::string& why) {
    size_t p = 0;
    auto need = [&](size_t n) { return b.size() - p >= n; };
    auto be = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | b[p++];
        return v;
    };
    auto vlq = [&](size_t end, uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p >= end) return false;
            uint8_t c = b[p++];
            v = v << 7 | (c & 0x7F);
            if (!(c & 0x80)) return true;
        }
        return false;
    };
    if (!need(14) || std::string(b.begin(), b.begin() + 4) != "MThd") return why = "no MThd", false;
    p = 4;
    if (be(4) != 6) return why = "header length", false;
    f.format = static_cast<uint16_t>(be(2));
    uint32_t count = be(2);
    f.division = static_cast<uint16_t>(be(2));
    for (uint32_t t = 0; t < count; ++t) {
        if (!need(8) || std::string(b.begin() + p, b.begin() + p + 4) != "MTrk") {
            return why = "no MTrk " + std::to_string(t), false;
        }
        p += 4;
        uint32_t length = be(4);
        if (!need(length)) return why = "track runs past the end", false;
        const size_t end = p + length;
        std::vector<smf_event> events;
        uint64_t time = 0;
        bool ended = false;
        while (p < end) {
            if (ended) return why = "bytes after FF 2F 00", false;
            uint32_t delta;
            if (!vlq(end, delta)) return why = "bad delta", false;
            time += delta;
            if (p >= end) return why = "cut off", false;
            uint8_t status = b[p++];
            if (status < 0x80) return why = "running status", false;
            smf_event e{time, {status}};
            if (status < 0xF0) {
                size_t n = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
                if (end - p < n) return why = "cut off", false;
                for (size_t i = 0; i < n; ++i) {
                    if (b[p] >= 0x80) return why = "data byte of 0x80 or more", false;
                    e.data.push_back(b[p++]);
                }
            } else {
                if (status == 0xFF) {
                    if (p >= end) return why = "cut off", false;
                    e.data.push_back(b[p++]);
                } else if (status != 0xF0 && status != 0xF7) {
                    return why = "unknown event", false;
                }
                uint32_t n;
                if (!vlq(end, n) || end - p < n) return why = "bad length", false;
                e.data.insert(e.data.end(), b.begin() + p, b.begin() + p + n);
                p += n;
                if (status == 0xFF && e.data[1] == 0x2F) {
                    if (n != 0) return why = "end of track with data", false;
                    ended = true;
                    f.track_ends.push_back(time);
                    continue;
                }
            }
            events.push_back(e);
        }
        if (!ended) return why = "no FF 2F 00 in track " + std::to_string(t), false;
        f.tracks.push_back(events);
    }
    if (p != b.size()) return why = "bytes after the last track", false;
    return true;
}

smf_event ev(uint64_t time, bytes data) {
    return {time, std::move(data)};
}

const smf_event tempo_event = ev(0, {0xFF, 0x51, 0x0F, 0x42, 0x40});

// --- fixtures -----------------------------------------------------------------------------------

// A song of two tracks: track 0 empty, track 1 holding `events` then its end.
hmp_song_spec one_track_song(std::initializer_list<uint8_t> events,
                             hmp_layout layout = hmp_layout::old_layout) {
    hmp_song_spec recipe;
    recipe.layout = layout;
    recipe.tracks.resize(2);
    add_raw(recipe.tracks[1], events);
    return recipe;
}

smf_file convert_ok(const bytes& song) {
    bytes midi;
    std::string why;
    smf_file f;
    EXPECT_TRUE(convert_hmp_to_midi(song.data(), song.size(), midi, why)) << why;
    std::string parse_why;
    EXPECT_TRUE(parse_smf(midi, f, parse_why)) << parse_why;
    return f;
}

smf_file convert_ok(const hmp_song_spec& recipe) {
    return convert_ok(build_hmp_song(recipe).bytes);
}

std::string convert_fails(const bytes& song) {
    bytes midi{1, 2, 3};
    std::string why;
    EXPECT_FALSE(convert_hmp_to_midi(song.data(), song.size(), midi, why));
    EXPECT_TRUE(midi.empty()) << "a failed conversion leaves output behind";
    return why;
}

// The song offset of the n-th byte of track 1's events.
size_t track1_byte(const hmp_built_song& song, size_t n) {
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
    const bytes song = build_hmp_song(recipe).bytes;
    bytes midi;
    std::string why;
    ASSERT_TRUE(convert_hmp_to_midi(song.data(), song.size(), midi, why)) << why;
    EXPECT_EQ(midi, expected);
}

TEST(MidiConvert, DeltaTimesBecomeVariableLengthQuantities) {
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
        EXPECT_EQ(hmp_delta(c.ticks), c.hmp) << c.ticks;
        hmp_song_spec recipe;
        recipe.tracks.resize(2);
        note_on(recipe.tracks[1], c.ticks, 0, 60, 1);
        const bytes song = build_hmp_song(recipe).bytes;
        bytes midi;
        std::string why;
        ASSERT_TRUE(convert_hmp_to_midi(song.data(), song.size(), midi, why)) << why;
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
        const bytes song = build_hmp_song(simple_hmp_song(layout, 6)).bytes;
        std::string why;
        ASSERT_TRUE(convert_hmp_to_midi(song.data(), song.size(), files[i++], why)) << why;
    }
    EXPECT_EQ(files[0], files[1]);
    smf_file f = convert_ok(build_hmp_song(simple_hmp_song(hmp_layout::new_layout, 6)).bytes);
    EXPECT_EQ(f.format, 1);
    ASSERT_EQ(f.tracks.size(), 7u);  // the tempo track and one per chunk, track 0 included
    EXPECT_EQ(f.tracks[5][1], ev(40, {0x93, 52, 100}));  // HMP track 4
}

TEST(MidiConvert, DivisionIsTheTickRateAndOnlyTheFirstTrackHoldsTheTempo) {
    for (uint32_t rate : {120u, 60u, 70u, 32767u}) {
        hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
        recipe.tick_rate = rate;
        recipe.ticks_per_quarter = 480;  // of the source song: nothing times by it
        smf_file f = convert_ok(recipe);
        EXPECT_EQ(f.division, rate);
        ASSERT_EQ(f.tracks.size(), 4u);
        EXPECT_EQ(f.tracks[0], std::vector<smf_event>{tempo_event}) << rate;
        for (size_t t = 1; t < f.tracks.size(); ++t) {
            for (const smf_event& e : f.tracks[t]) EXPECT_NE(e.data[0], 0xFF) << rate;
        }
    }
}

TEST(MidiConvert, EmptyTracksKeepTheirEndTime) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 3);
    recipe.tracks[0].end_delta = 500;
    smf_file f = convert_ok(recipe);
    EXPECT_TRUE(f.tracks[1].empty());
    EXPECT_EQ(f.track_ends[1], 500u);
}

TEST(MidiConvert, BranchDataAfterTheLastTrackIsIgnored) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::new_layout, 4);
    recipe.tracks[2].branch_points.push_back(hmp_branch_point(0x10, 1, {0x90, 0xFF, 0x2F}));
    const hmp_built_song whole = build_hmp_song(recipe);
    const bytes tracks_only(whole.bytes.begin(), whole.bytes.begin() + whole.tracks_end);
    bytes a, b;
    std::string why;
    ASSERT_TRUE(convert_hmp_to_midi(whole.bytes.data(), whole.bytes.size(), a, why)) << why;
    ASSERT_TRUE(convert_hmp_to_midi(tracks_only.data(), tracks_only.size(), b, why)) << why;
    EXPECT_EQ(a, b);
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
        EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(0, start_meta), ev(10, {0x90, 60, 100}),
                                                       ev(30, end_meta), ev(30, {0x80, 60, 64})}))
            << int(value);
    }
}

TEST(MidiConvert, HmiControllersAreDroppedAndTheirTimeKept) {
    for (uint8_t control : {103, 104, 106, 107, 108, 109, 113, 114, 116, 117, 119}) {
        for (uint8_t value : {0x01, 0xFF}) {
            smf_file f = convert_ok(one_track_song({
                0x8A, 0xB3, control, value,  // delta 10
                0x94, 0x93, 60, 100,         // delta 20
            }));
            EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(30, {0x93, 60, 100})}) << int(control);
        }
    }
    // Controllers between and beside them are music and stay.
    for (uint8_t control : {102, 105, 112, 115, 118, 120}) {
        smf_file f = convert_ok(one_track_song({0x8A, 0xB3, control, 5}));
        EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(10, {0xB3, control, 5})}) << int(control);
    }
}

TEST(MidiConvert, DriverEventsAreDroppedAndTheirTimeKept) {
    smf_file f = convert_ok(one_track_song({
        0x85, 0xFE, 0x00,                 // delta 5, no data
        0x86, 0xFE, 0x03, 0x10, 0xFF, 7,  // delta 6, three bytes of any value
        0x87, 0x90, 60, 100,              // delta 7
        0x88, 0xFE, 0x01, 0x00,           // delta 8, before the end
    }));
    EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(18, {0x90, 60, 100})});
    EXPECT_EQ(f.track_ends[2], 26u);
}

TEST(MidiConvert, MetasAndSysexAreCopiedTempoMetasDropped) {
    hmp_song_spec recipe = one_track_song({
        0x81, 0xFF, 0x01, 0x05, 'h',  'e',  'l',  'l', 'o',  // text at 1
        0x82, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,                  // sysex at 3
        0x83, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,            // tempo at 6: dropped
        0x84, 0xF7, 0x02, 0xF3, 0x01,                        // escape at 10
    });
    // A meta longer than 127 bytes: a two-byte length.
    add_raw(recipe.tracks[1], {0x80, 0xFF, 0x7F, 0x81, 0x02});
    recipe.tracks[1].events.insert(recipe.tracks[1].events.end(), 130, 0x55);
    smf_file f = convert_ok(recipe);
    bytes long_meta = {0xFF, 0x7F};
    long_meta.insert(long_meta.end(), 130, 0x55);
    EXPECT_EQ(f.tracks[2], (std::vector<smf_event>{ev(1, {0xFF, 0x01, 'h', 'e', 'l', 'l', 'o'}),
                                                   ev(3, {0xF0, 0x7E, 0x7F, 0xF7}),
                                                   ev(10, {0xF7, 0xF3, 0x01}), ev(10, long_meta)}));
}

TEST(MidiConvert, TrackEndsAtItsFirstEndEvent) {
    // Players stop a track at FF 2F; what follows inside the chunk is not played.
    smf_file f = convert_ok(one_track_song({
        0x8A, 0x90, 60, 100,     // delta 10
        0x85, 0xFF, 0x2F, 0x00,  // the end, at 15
        0x80, 0x90, 64, 100,     // never played
    }));
    EXPECT_EQ(f.tracks[2], std::vector<smf_event>{ev(10, {0x90, 60, 100})});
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

TEST(MidiConvert, DataBytesOf0x80OrMoreAreRefused) {
    struct {
        std::initializer_list<uint8_t> events;
        size_t at;  // of the event, in track 1's events
        const char* byte;
    } cases[] = {
        {{0x80, 0x90, 60, 0x80}, 1, "0x80"},                 // velocity
        {{0x80, 0x90, 60, 1, 0x80, 0xC0, 0xFF}, 5, "0xFF"},  // program
        {{0x80, 0xB0, 0x85, 1}, 1, "0x85"},                  // controller number
        {{0x80, 0xE0, 0, 0x90}, 1, "0x90"},                  // pitch bend
        {{0x80, 0x90, 60, 1, 0x80, 61, 0xC0}, 5, "0xC0"},    // by running status
    };
    for (const auto& c : cases) {
        const hmp_built_song song = build_hmp_song(one_track_song(c.events));
        EXPECT_EQ(convert_fails(song.bytes),
                  "track 1 has a data byte " + std::string(c.byte) + " at byte " +
                      std::to_string(track1_byte(song, c.at)) + " of the song");
    }
}

TEST(MidiConvert, EventErrorsNameTheTrackAndPlace) {
    struct {
        const char* name;
        std::initializer_list<uint8_t> events;
        bool ended;
        size_t at;
        const char* what;
    } cases[] = {
        {"a 5-byte delta",
         {0x80, 0x90, 60, 1, 0x00, 0x00, 0x00, 0x00, 0x81, 0x80, 60, 1},
         true,
         4,
         "has a delta time longer than 4 bytes"},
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
        {"a meta length of 5 bytes",
         {0x80, 0xFF, 0x01, 0x80, 0x80, 0x80, 0x80, 0x00},
         true,
         1,
         "has an event length longer than 4 bytes"},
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

TEST(MidiConvert, TimeOwedPastTheLimitOfAMidiDeltaIsRefused) {
    // Two dropped events of the largest delta, then a note: 2^29 ticks with nothing between.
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
    EXPECT_EQ(convert_fails(song.bytes),
              "track 1 has more time between events than a midi file can hold at byte " +
                  std::to_string(track1_byte(song, 13)) + " of the song");
}

TEST(MidiConvert, SongErrors) {
    hmp_song_spec recipe = simple_hmp_song(hmp_layout::old_layout, 4);
    recipe.branch_data = false;
    const hmp_built_song good = build_hmp_song(recipe);
    const size_t c2 = good.chunk_offsets[2];
    struct {
        const char* name;
        song_damage damage;
        const char* why;
    } cases[] = {
        {"unknown variant", {0, 0x10, 1}, "unknown header variant"},
        {"no tracks", {0, 0x30, 0}, "track count 0 outside 1 to 32"},
        {"33 tracks", {0, 0x30, 33}, "track count 33 outside 1 to 32"},
        {"tick rate 0", {0, 0x38, 0}, "tick rate 0"},
        {"a tick rate no division can hold", {0, 0x38, 32768}, "tick rate 32768 above 32767"},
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

}  // namespace
