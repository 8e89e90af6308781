// The loop unrolling on MIDI events: each pass starts from the state the first one started
// from, whatever the body left behind.

#include "audio/loop_unroll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "audio/midi_timeline.h"
#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Channel 0 at 100 ticks a second: volume 127, a note struck before the loop start and held
// across it, the loop [100, 300), inside it the note let go, a second note struck and held
// across the loop end, the volume turned to 0 and the bend moved.
midi_timeline looped_song() {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(2);
    hmp_track_spec& t = recipe.tracks[1];
    control_change(t, 0, 0, 7, 127);
    note_on(t, 50, 0, 69, 100);        // 50
    control_change(t, 50, 0, 110, 0);  // 100: loopStart
    note_off(t, 50, 0, 69);            // 150
    control_change(t, 50, 0, 7, 0);    // 200
    pitch_bend(t, 0, 0, 0x3000);       // 200
    note_on(t, 50, 0, 72, 90);         // 250, still sounding at the loop end
    control_change(t, 50, 0, 111, 0);  // 300: loopEnd
    note_off(t, 50, 0, 72);            // 350
    t.end_delta = 50;                  // 400
    const bytes song = build_hmp_song(recipe).bytes;
    const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size());
    midi_timeline timeline;
    EXPECT_TRUE(read_midi_timeline(midi.smf.data(), midi.smf.size(), timeline));
    return timeline;
}

std::vector<bytes> events_at(const midi_timeline& timeline, uint64_t tick) {
    std::vector<bytes> found;
    for (const timed_event& event : timeline.events) {
        if (event.tick == tick) found.push_back(event.bytes);
    }
    return found;
}

TEST(LoopUnroll, FindsTheMarkedLoop) {
    const midi_timeline song = looped_song();
    EXPECT_EQ(song.division, 100);
    EXPECT_EQ(song.tempo, 1000000u);
    EXPECT_EQ(song.end_tick, 400u);
    const std::optional<song_loop> loop = find_loop(song);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->start, 100u);
    EXPECT_EQ(loop->end, 300u);

    midi_timeline no_end = song;
    no_end.events.erase(
        std::remove_if(no_end.events.begin(), no_end.events.end(),
                       [](const timed_event& e) { return is_meta_text(e, 0x06, "loopEnd"); }),
        no_end.events.end());
    EXPECT_FALSE(find_loop(no_end));
}

TEST(LoopUnroll, EveryPassStartsFromTheLoopStartsState) {
    const midi_timeline song = looped_song();
    const channel_defaults defaults = general_midi_defaults();
    const midi_timeline unrolled = unroll_loop(song, {100, 300}, 700, defaults);
    EXPECT_EQ(unrolled.end_tick, 700u);
    // At each pass's start (300, 500): the note held across the loop end let go, the volume
    // and the bend set back, the note held across the loop start struck again; then the body.
    const std::vector<bytes> restored = {
        {0x80, 72, 0x40}, {0xB0, 7, 127}, {0xE0, 0x00, 0x40}, {0x90, 69, 100}};
    for (uint64_t pass : {300u, 500u}) {
        EXPECT_EQ(events_at(unrolled, pass), restored) << "the pass at " << pass;
        EXPECT_EQ(events_at(unrolled, pass + 50), (std::vector<bytes>{{0x80, 69, 0x40}}));
        EXPECT_EQ(events_at(unrolled, pass + 100),
                  (std::vector<bytes>{{0xB0, 7, 0}, {0xE0, 0x00, 0x60}}));
        EXPECT_EQ(events_at(unrolled, pass + 150), (std::vector<bytes>{{0x90, 72, 90}}));
    }
    // Nothing of the song after its loop end, no pass beyond `until`, no marker.
    for (const timed_event& event : unrolled.events) {
        EXPECT_LT(event.tick, 700u);
        EXPECT_FALSE(is_meta_text(event, 0x06, "loopStart") || is_meta_text(event, 0x06, "loopEnd"))
            << "at " << event.tick;
    }
    // The file written reads back as the same events.
    const bytes file = write_midi_timeline(unrolled);
    midi_timeline again;
    ASSERT_TRUE(read_midi_timeline(file.data(), file.size(), again));
    ASSERT_EQ(again.events.size(), unrolled.events.size());
    for (size_t i = 0; i < again.events.size(); ++i) {
        EXPECT_EQ(again.events[i].tick, unrolled.events[i].tick);
        EXPECT_EQ(again.events[i].bytes, unrolled.events[i].bytes);
    }
    EXPECT_EQ(again.end_tick, 700u);
}

TEST(LoopUnroll, ANoteSoundingAtBothEndsGoesOnAndAControllerFirstSetInTheBodyGetsItsDefault) {
    midi_timeline song;
    song.division = 100;
    song.tempo = 1000000;
    song.end_tick = 300;
    song.events = {
        {0, 0, {0x91, 40, 80}},                                                 // a drone
        {10, 0, {0xFF, 0x06, 9, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}},  // 10
        {20, 0, {0xB1, 11, 30}},  // expression, never set before the loop
        {20, 0, {0xB1, 6, 12}},   // data entry: not set back
        {100, 0, {0xFF, 0x06, 7, 'l', 'o', 'o', 'p', 'E', 'n', 'd'}},
        {200, 0, {0x81, 40, 0}},
    };
    channel_defaults defaults = general_midi_defaults();
    defaults.controllers[1][11] = 127;
    const std::optional<song_loop> loop = find_loop(song);
    ASSERT_TRUE(loop);
    const midi_timeline unrolled = unroll_loop(song, *loop, 150, defaults);
    EXPECT_EQ(events_at(unrolled, 100), (std::vector<bytes>{{0xB1, 11, 127}}));
    EXPECT_EQ(events_at(unrolled, 110), (std::vector<bytes>{{0xB1, 11, 30}, {0xB1, 6, 12}}));
}

TEST(MidiTimeline, RefusesWhatItCannotRead) {
    const bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 100};
    const auto with_track = [&](bytes body) {
        bytes file = header;
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(body.size())});
        file.insert(file.end(), body.begin(), body.end());
        return file;
    };
    const std::vector<bytes> refused = {
        {},
        bytes(header.begin(), header.begin() + 13),
        {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0xE7, 0x28},  // SMPTE timing
        with_track({0x00, 0x40, 0x40}),                            // running status, no status
        with_track({0x00, 0x90, 0x40}),                            // cut off
        with_track({0x00, 0xFF, 0x01, 0x05, 'a'}),                 // a meta cut off
        with_track({0x00, 0xF4}),                                  // no such status
    };
    for (const bytes& file : refused) {
        midi_timeline timeline;
        EXPECT_FALSE(read_midi_timeline(file.data(), file.size(), timeline)) << file.size();
    }
    midi_timeline timeline;
    const bytes good =
        with_track({0x00, 0x90, 0x40, 0x40, 0x10, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    ASSERT_TRUE(read_midi_timeline(good.data(), good.size(), timeline));
    ASSERT_EQ(timeline.events.size(), 2u);
    EXPECT_EQ(timeline.events[1].bytes, (bytes{0x90, 0x40, 0x00}));  // running status, made whole
    EXPECT_EQ(timeline.events[1].tick, 0x10u);
}

}  // namespace
