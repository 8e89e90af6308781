// The loops of HMP songs as their sound driver pairs them: a start (controller 109, 128 + id,
// then 110, the count) with the end of its id (111), and the one loop the MIDI file marks.

#include "formats/hmp/hmp_loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

// A controller at an absolute tick of a track.
struct control_at {
    uint64_t tick;
    uint8_t control;
    uint8_t value;
};

// A song of one note a second (at 100 ticks a second) on track 1, with the controllers given
// on tracks 1 and 2.
bytes loop_song(const std::vector<control_at>& first, const std::vector<control_at>& second = {}) {
    hmp_song_spec recipe;
    recipe.tick_rate = 100;
    recipe.tracks.resize(3);
    for (size_t k = 0; k < 2; ++k) {
        hmp_track_spec& t = recipe.tracks[k + 1];
        uint64_t now = 0;
        for (const control_at& c : k == 0 ? first : second) {
            control_change(t, c.tick - now, 0, c.control, c.value);
            now = c.tick;
        }
        t.end_delta = 12000 - now;
    }
    return build_hmp_song(recipe).bytes;
}

// A start of loop `id` with its count, and its end.
std::vector<control_at> start(uint64_t tick, uint8_t id, uint8_t count) {
    return {{tick, 109, static_cast<uint8_t>(128 + id)}, {tick, 110, count}};
}
control_at end(uint64_t tick, uint8_t id) {
    return {tick, 111, static_cast<uint8_t>(128 + id)};
}

std::vector<control_at> join(std::initializer_list<std::vector<control_at>> parts) {
    std::vector<control_at> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct loop_case {
    const char* rule;
    bytes song;
    std::optional<uint8_t> id;  // of the loop marked; the count is that of its start
    int count = -1;             // -1: no loop is marked
    uint64_t from = 0, to = 0;
};

std::vector<loop_case> loop_cases() {
    return {
        {"two ids, the first never closing: the one that closes",
         loop_song(join({start(6324, 0, 255), start(8955, 1, 255), {end(10708, 1)}})), 129, 255,
         8955, 10708},
        {"a start with no end is no loop", loop_song(start(100, 0, 255)), {}, -1},
        {"an end of another id closes nothing",
         loop_song(join({start(100, 0, 255), {end(500, 1)}})),
         {},
         -1},
        {"a count of 1 plays once: nothing repeats",
         loop_song(join({start(100, 0, 1), {end(500, 0)}})),
         {},
         -1},
        {"a count of 3", loop_song(join({start(100, 0, 3), {end(500, 0)}})), 128, 3, 100, 500},
        {"a count of 255, for ever", loop_song(join({start(100, 2, 255), {end(500, 2)}})), 130, 255,
         100, 500},
        {"after a count of 1, the next loop that closes",
         loop_song(join({start(100, 0, 1), {end(200, 0)}, start(300, 1, 3), {end(900, 1)}})), 129,
         3, 300, 900},
        {"of two loops, the first to close",
         loop_song(join({start(100, 0, 255), start(200, 1, 255), {end(400, 1)}, {end(600, 0)}})),
         129, 255, 200, 400},
        {"an end in another track", loop_song(start(100, 0, 255), {end(700, 0)}), 128, 255, 100,
         700},
        {"110 alone starts a loop with no id, the next 111 ends it",
         loop_song({{100, 110, 0}, {800, 111, 0}}),
         {},
         0,
         100,
         800},
        {"a 109 at another tick gives no id",
         loop_song({{50, 109, 128}, {100, 110, 3}, {800, 111, 5}}),
         {},
         3,
         100,
         800},
    };
}

bytes marker(const std::string& text) {
    bytes b(2 + text.size());
    b[0] = 0xFF;
    b[1] = 0x06;
    std::copy(text.begin(), text.end(), b.begin() + 2);
    return b;
}

TEST(HmpLoops, EachStartPairsWithTheEndOfItsIdAndOneLoopIsMarked) {
    for (const loop_case& c : loop_cases()) {
        hmp_song_tracks tracks;
        std::string why;
        ASSERT_TRUE(read_hmp_tracks(c.song.data(), c.song.size(), tracks, why)) << why;
        std::optional<hmp_loop> loop;
        ASSERT_TRUE(find_repeated_hmp_loop(c.song.data(), tracks, all_tracks, loop, why)) << why;
        ASSERT_EQ(loop.has_value(), c.count >= 0) << c.rule;
        // The markers: one pair at the loop's ticks, or none.
        const midi_conversion m = convert_hmp_to_midi(c.song.data(), c.song.size());
        ASSERT_FALSE(m.smf.empty()) << c.rule << ": " << m.why;
        smf_file f;
        ASSERT_TRUE(parse_smf(m.smf, f, why)) << c.rule << ": " << why;
        std::vector<std::pair<uint64_t, bytes>> markers;
        for (const auto& track : f.tracks) {
            for (const smf_event& e : track) {
                if (e.data[0] >= 0xF0 || (e.data[0] >> 4) == 0xB)
                    markers.emplace_back(e.time, e.data);
            }
        }
        std::vector<std::pair<uint64_t, bytes>> expected;
        if (loop) {
            EXPECT_EQ(loop->id, c.id) << c.rule;
            EXPECT_EQ(loop->count, c.count) << c.rule;
            EXPECT_EQ(loop->start_tick, c.from) << c.rule;
            EXPECT_EQ(loop->end_tick, c.to) << c.rule;
            expected = {{c.from, marker("loopStart")}, {c.to, marker("loopEnd")}};
        }
        // The tempo meta of the first track, then only the markers: 109 to 111 are never sent.
        ASSERT_FALSE(markers.empty());
        markers.erase(markers.begin());
        EXPECT_EQ(markers, expected) << c.rule;
    }
}

TEST(HmpLoops, ALoopInATrackLeftOutIsNotMarked) {
    const bytes song = loop_song({}, join({start(100, 0, 255), {end(500, 0)}}));
    hmp_song_tracks tracks;
    std::string why;
    ASSERT_TRUE(read_hmp_tracks(song.data(), song.size(), tracks, why)) << why;
    std::optional<hmp_loop> loop;
    ASSERT_TRUE(find_repeated_hmp_loop(song.data(), tracks, 0b011, loop, why)) << why;
    EXPECT_FALSE(loop);
    ASSERT_TRUE(find_repeated_hmp_loop(song.data(), tracks, 0b101, loop, why)) << why;
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->start_track, 2u);
}

}  // namespace
