// The HMI conversion held against a small model of the songs' sound driver: what the driver
// sends the card, tick by tick, must be what a player of the converted file sends. The model:
// - every channel event goes on its track's channel, where the track's header names one;
// - controller 105 (the driver's channel lock) is never sent;
// - a note struck at tick T for d ticks ends at T + d + 1; a key struck again keeps both ends;
// - at each tick the note-offs due, in track order, then each track's new events, in order;
// - driver events (FE) send nothing.
// The file is played as format 1 players play it: at one tick, track by track.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_facts.h"
#include "formats/hmi/hmi_song.h"
#include "hmi_song_builder.h"
#include "strict_smf.h"

namespace {

using bytes = std::vector<uint8_t>;

// One event of a track at its tick: a channel event as stored (a note-on with its duration),
// or a driver event of `fe` type.
struct model_event {
    uint64_t tick;
    bytes data;
    uint64_t duration = 0;
    std::optional<uint8_t> fe;
};

struct model_track {
    std::optional<uint8_t> channel;
    std::vector<model_event> events;  // in tick order
};

model_event on(uint64_t tick, uint8_t channel, uint8_t key, uint64_t duration) {
    return {tick, {static_cast<uint8_t>(0x90 | channel), key, 100}, duration, {}};
}
model_event cc(uint64_t tick, uint8_t channel, uint8_t control, uint8_t value) {
    return {tick, {static_cast<uint8_t>(0xB0 | channel), control, value}, 0, {}};
}
model_event fe(uint64_t tick, uint8_t type) {
    return {tick, {}, 0, type};
}

// What the card is sent: tick and bytes.
using sent = std::vector<std::pair<uint64_t, bytes>>;

sent driver_model(const std::vector<model_track>& tracks) {
    std::map<uint64_t, std::vector<std::tuple<size_t, size_t, bytes>>> offs, news;
    for (size_t t = 0; t < tracks.size(); ++t) {
        for (size_t i = 0; i < tracks[t].events.size(); ++i) {
            const model_event& e = tracks[t].events[i];
            if (e.fe) continue;
            bytes b = e.data;
            if (tracks[t].channel && *tracks[t].channel < 16)
                b[0] = static_cast<uint8_t>((b[0] & 0xF0) | *tracks[t].channel);
            if ((b[0] >> 4) == 0xB && b[1] == 105) continue;
            if ((b[0] >> 4) == 0x9) {
                offs[e.tick + e.duration + 1].emplace_back(
                    t, i, bytes{static_cast<uint8_t>(0x80 | (b[0] & 0x0F)), b[1], 0x40});
            }
            news[e.tick].emplace_back(t, i, b);
        }
    }
    sent out;
    std::map<uint64_t, bool> ticks;
    for (const auto& [tick, list] : offs) ticks[tick] = true;
    for (const auto& [tick, list] : news) ticks[tick] = true;
    for (const auto& [tick, unused] : ticks) {
        for (auto* table : {&offs, &news}) {
            auto list = (*table)[tick];
            std::stable_sort(list.begin(), list.end());
            for (const auto& [t, i, b] : list) out.emplace_back(tick, b);
        }
    }
    return out;
}

hmi_song_spec build_recipe(const std::vector<model_track>& tracks, uint64_t end) {
    hmi_song_spec recipe;
    for (const model_track& m : tracks) {
        hmi_track_spec t;
        t.channel = m.channel;
        for (const model_event& e : m.events) {
            const uint64_t delta = e.tick - t.ticks;
            if (e.fe) {
                hmi_driver(t, delta, *e.fe);
            } else if ((e.data[0] >> 4) == 0x9) {
                hmi_note(t, delta, e.data[0] & 0x0F, e.data[1], e.data[2], e.duration);
            } else {
                hmi_event(t, delta, {e.data[0], e.data[1], e.data[2]});
            }
        }
        t.end_delta = end - t.ticks;
        recipe.tracks.push_back(t);
    }
    return recipe;
}

// The channel events of the file, as a format 1 player sends them.
sent played(const smf_file& f) {
    std::vector<std::tuple<uint64_t, size_t, size_t, bytes>> all;
    for (size_t t = 0; t < f.tracks.size(); ++t) {
        for (size_t i = 0; i < f.tracks[t].size(); ++i) {
            const smf_event& e = f.tracks[t][i];
            if (e.data[0] < 0xF0) all.emplace_back(e.time, t, i, e.data);
        }
    }
    std::sort(all.begin(), all.end());
    sent out;
    for (const auto& [time, t, i, b] : all) out.emplace_back(time, b);
    return out;
}

struct driver_case {
    const char* rule;
    std::vector<model_track> tracks;
};

std::vector<driver_case> driver_cases() {
    return {
        {"each track on its header's channel, controller 105 never sent",
         {{3, {cc(0, 0, 105, 1), cc(0, 0, 7, 127), on(0, 0, 60, 20), cc(50, 0, 105, 0)}},
          {9, {cc(0, 0, 105, 1), cc(0, 0, 7, 127), on(10, 0, 36, 5), cc(50, 0, 105, 0)}},
          {std::nullopt, {cc(0, 5, 7, 90), on(0, 5, 70, 10)}}}},
        {"a header byte of no channel keeps the stored ones", {{0xFF, {on(0, 4, 60, 10)}}}},
        {"durations of 0, 1 and more",
         {{std::nullopt, {on(0, 0, 60, 0), on(10, 0, 62, 1), on(20, 0, 64, 7)}}}},
        {"a key struck again while it sounds keeps both ends",
         {{std::nullopt, {on(0, 0, 60, 10), on(5, 0, 60, 20)}}}},
        {"a key struck again where it ends: the end first",
         {{std::nullopt, {on(0, 0, 60, 9), on(10, 0, 60, 9)}}}},
        {"a note-off before an earlier track's strike at its tick",
         {{std::nullopt, {on(10, 2, 60, 5)}}, {std::nullopt, {on(0, 2, 60, 9), on(10, 2, 64, 3)}}}},
        {"a note-off before an earlier track's controller at its tick",
         {{std::nullopt, {cc(10, 2, 123, 0), cc(10, 2, 64, 127)}},
          {std::nullopt, {on(0, 2, 60, 9)}}}},
        {"driver events send nothing and keep their time",
         {{std::nullopt,
           {fe(0, 0x14), on(0, 0, 60, 4), fe(2, 0x10), fe(2, 0x11), fe(3, 0x12), fe(3, 0x13),
            fe(4, 0x16), on(5, 0, 62, 0), fe(9, 0x15)}}}},
    };
}

TEST(HmiDriver, TheConvertedFileSendsWhatTheDriverSends) {
    for (const driver_case& c : driver_cases()) {
        const bytes song = build_hmi_song(build_recipe(c.tracks, 100)).bytes;
        const midi_conversion m = convert_hmi_to_midi(song.data(), song.size());
        ASSERT_FALSE(m.smf.empty()) << c.rule << ": " << m.why;
        smf_file f;
        std::string why;
        ASSERT_TRUE(parse_smf(m.smf, f, why)) << c.rule << ": " << why;
        EXPECT_EQ(played(f), driver_model(c.tracks)) << c.rule;
    }
}

// Each FE type at the size the driver reads it: the song ends where it does and converts, the
// loop's FE 14 and FE 15 as markers, FE 10 with no note, the others dropped with one.
TEST(HmiDriver, EachDriverEventHasItsSize) {
    struct fe_case {
        uint8_t type;
        size_t size;
        const char* note;
    };
    const fe_case cases[] = {
        {0x10, 9, ""},
        {0x11, 8, "driver events (FE) dropped: 1"},
        {0x12, 4, "driver events (FE) dropped: 1"},
        {0x13, 12, "driver events (FE) dropped: 1"},
        {0x14, 4, ""},
        {0x15, 8, ""},
        {0x16, 4, "driver events (FE) dropped: 1"},
    };
    for (const fe_case& c : cases) {
        hmi_song_spec recipe;
        recipe.tracks.resize(2);
        hmi_note(recipe.tracks[0], 0, 0, 60, 100, 10);
        hmi_driver(recipe.tracks[0], 5, c.type);
        hmi_note(recipe.tracks[0], 0, 0, 62, 100, 10, true);  // running status across it
        hmi_note(recipe.tracks[1], 0, 1, 40, 100, 10);
        const hmi_built_song built = build_hmi_song(recipe);
        const size_t event_at = built.chunk_offsets[0] + 0x5B + 5;
        EXPECT_EQ(built.chunk_offsets[1] - event_at, 1 + c.size + 4 + 4) << int(c.type);
        hmi_song layout;
        std::string why;
        ASSERT_TRUE(read_hmi_song(built.bytes.data(), built.bytes.size(), layout, why))
            << int(c.type) << ": " << why;
        EXPECT_EQ(layout.length, built.bytes.size());
        const midi_conversion m = convert_hmi_to_midi(built.bytes.data(), built.bytes.size());
        ASSERT_FALSE(m.smf.empty()) << int(c.type) << ": " << m.why;
        if (*c.note == 0) {
            EXPECT_EQ(m.note, "") << int(c.type);
        } else {
            EXPECT_NE(m.note.find(c.note), std::string::npos) << int(c.type) << ": " << m.note;
        }
    }
}

TEST(HmiDriver, TheFactsSayWhichRulesChangedTheSong) {
    const std::vector<model_track> tracks = {
        {3, {cc(0, 0, 105, 1), on(0, 0, 60, 0), fe(1, 0x10), cc(50, 0, 105, 0)}},
        {9, {on(0, 0, 36, 0), on(10, 0, 36, 4)}},
        {std::nullopt, {on(10, 0, 50, 4)}},
    };
    const bytes song = build_hmi_song(build_recipe(tracks, 100)).bytes;
    hmi_rules rules;
    const midi_conversion m = convert_hmi_to_midi(song.data(), song.size(), &rules);
    ASSERT_FALSE(m.smf.empty()) << m.why;
    EXPECT_EQ(rules.moved_note_offs, 0u);
    EXPECT_EQ(describe_hmi_song(song.data(), song.size()).driver_rules,
              "2 tracks played on their headers' channels, 2 controllers 105 dropped, 2 notes of "
              "duration 0 sounding one tick, 1 branch point (FE 10) played as nothing");
    hmi_song_spec plain;
    plain.tracks.resize(1);
    hmi_note(plain.tracks[0], 0, 0, 60, 100, 10);
    const bytes quiet = build_hmi_song(plain).bytes;
    EXPECT_EQ(describe_hmi_song(quiet.data(), quiet.size()).driver_rules, "");
}

}  // namespace
