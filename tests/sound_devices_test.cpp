// --device: the sound cards each track names in the header at 0x80, and the MIDI file of one
// card's tracks.

#include "formats/hmp/sound_devices.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/midi_timeline.h"
#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Track 0 empty and naming no card; track 1 on channel 0 for FM and OPL3; track 2 on channel 1
// for the GUS and General MIDI; track 3 on channel 2 naming no card; track 4 on channel 3 for
// the callback card, then FM (the list ends at its first 0).
bytes two_card_song() {
    hmp_song_spec recipe;
    recipe.tracks.resize(5);
    for (uint8_t t = 1; t < 5; ++t) {
        add_note(recipe.tracks[t], 10, static_cast<uint8_t>(t - 1), static_cast<uint8_t>(60 + t),
                 100, 30);
    }
    bytes song = build_hmp_song(recipe).bytes;
    name_track_devices(song, 1, {0xA002, 0xA009});
    name_track_devices(song, 2, {0xA00A, 0xA000});
    name_track_devices(song, 4, {0xA003, 0xA002, 0, 0xA00A});
    return song;
}

// The channels that strike a note in the file.
std::set<int> sounding_channels(const bytes& smf) {
    midi_timeline timeline;
    EXPECT_TRUE(read_midi_timeline(smf.data(), smf.size(), timeline));
    std::set<int> channels;
    for (const timed_event& event : timeline.events) {
        if (is_note_on(event)) channels.insert(event.bytes[0] & 0x0F);
    }
    return channels;
}

std::vector<uint32_t> ids_of_track(const device_lists& lists, uint32_t track) {
    return {lists.ids + device_begin(lists, track), lists.ids + lists.end[track]};
}

TEST(SoundDevices, EachTrackNamesItsCardsAndACardKeepsItsTracksAndTheUnnamed) {
    const bytes song = two_card_song();
    const device_lists devices = track_devices(song.data(), song.size(), 5);
    ASSERT_EQ(devices.tracks, 5u);
    EXPECT_TRUE(ids_of_track(devices, 0).empty());
    EXPECT_EQ(ids_of_track(devices, 1), (std::vector<uint32_t>{0xA002, 0xA009}));
    EXPECT_EQ(ids_of_track(devices, 4), (std::vector<uint32_t>{0xA003, 0xA002}));
    EXPECT_EQ(sound_device_id("awe32"), 0xA008u);
    EXPECT_FALSE(sound_device_id("FM"));

    const struct {
        const char* device;
        uint32_t tracks;
        std::set<int> channels;
    } cases[] = {
        {"fm", 0b11011, {0, 2, 3}},    {"opl3", 0b11011, {0, 2, 3}},  // the FM tracks too
        {"gus", 0b01101, {1, 2}},      {"mpu401", 0b01101, {1, 2}},   // the General MIDI track
        {"callback", 0b11001, {2, 3}}, {"digital", 0b01001, {2}},
    };
    for (const auto& c : cases) {
        const uint32_t kept = tracks_of_device(devices, *sound_device_id(c.device));
        EXPECT_EQ(kept, c.tracks) << c.device;
        const midi_conversion midi = convert_hmp_to_midi(song.data(), song.size(), kept);
        ASSERT_FALSE(midi.smf.empty()) << midi.why;
        EXPECT_EQ(sounding_channels(midi.smf), c.channels) << c.device;
        // The tempo track and one track for each kept.
        EXPECT_EQ(midi.smf[11], 1 + std::bitset<32>(kept).count()) << c.device;
    }
    EXPECT_EQ(sounding_channels(convert_hmp_to_midi(song.data(), song.size()).smf),
              (std::set<int>{0, 1, 2, 3}));
    // A header cut off before the table names nothing.
    EXPECT_EQ(track_devices(song.data(), 0x80 + 639, 5).tracks, 0u);
}

// The driver's rule for every card id under every name --device takes: a card plays its own
// tracks, the MPU-401 and AWE32 drivers the General MIDI ones too, the OPL3 driver the FM ones
// too, and every card the tracks naming none.
TEST(SoundDevices, EachCardIdUnderEachDevice) {
    // Track i names card 0xA000 + i for i up to 10; track 11 names none; track 12 names an id
    // no card has, which no card plays.
    hmp_song_spec recipe;
    recipe.tracks.resize(13);
    bytes song = build_hmp_song(recipe).bytes;
    for (uint32_t t = 0; t <= 10; ++t) name_track_devices(song, t, {0xA000 + t});
    name_track_devices(song, 12, {0xB000});
    const device_lists devices = track_devices(song.data(), song.size(), 13);
    ASSERT_EQ(devices.tracks, 13u);

    const struct {
        const char* device;
        std::vector<uint32_t> plays;  // the ids whose tracks it plays
    } cases[] = {
        {"general-midi", {0xA000}},
        {"mpu401", {0xA001, 0xA000}},
        {"fm", {0xA002}},
        {"callback", {0xA003}},
        {"mt32", {0xA004}},
        {"digital", {0xA005}},
        {"pc-speaker", {0xA006}},
        {"wavetable", {0xA007}},
        {"awe32", {0xA008, 0xA000}},
        {"opl3", {0xA009, 0xA002}},
        {"gus", {0xA00A}},
        // Aliases.
        {"soundmaster2", {0xA000}},
        {"adlib", {0xA002}},
        {"sb16", {0xA009, 0xA002}},
    };
    for (const auto& c : cases) {
        const std::optional<uint32_t> id = sound_device_id(c.device);
        ASSERT_TRUE(id) << c.device;
        uint32_t expected = 1u << 11;
        for (const uint32_t card : c.plays) expected |= 1u << (card - 0xA000);
        EXPECT_EQ(tracks_of_device(devices, *id), expected) << c.device;
    }
    EXPECT_EQ(tracks_naming_devices(devices), 0b1011111111111u);
    // A card no table row names plays its own tracks and the unnamed.
    EXPECT_EQ(tracks_of_device(devices, 0xB000), 0b1100000000000u);
}

TEST(SoundDevices, NamesOfCardsAndOfIdsNoCardHas) {
    const struct {
        uint32_t id;
        const char* name;
    } cases[] = {
        {0xA000, "general-midi"}, {0xA003, "callback"}, {0xA00A, "gus"},
        {0xA00B, "0xa00b"},       {0, "0x0"},           {0xFFFFFFFF, "0xffffffff"},
        {0x10, "0x10"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sound_device_name(c.id), c.name);
        std::string appended = "[";
        append_sound_device_name(appended, c.id);
        EXPECT_EQ(appended, std::string("[") + c.name);
    }
    // Every name and alias finds its card, and a card's name is its own.
    for (const sound_device& device : sound_devices) {
        EXPECT_EQ(sound_device_id(device.name), device.id);
        EXPECT_EQ(sound_device_name(device.id), device.name);
    }
    EXPECT_EQ(sound_device_id("soundmaster2"), 0xA000u);
    EXPECT_FALSE(sound_device_id("all"));
    EXPECT_FALSE(sound_device_id(""));
}

// A card that plays no track of a song is told, naming the cards its tracks are for, rather
// than given a silent file; tracks naming no card that strike a note still play on it.
TEST(SoundDevices, ASongNoTrackOfWhichPlaysOnTheCardIsRefused) {
    // Track 0 holds no note and names no card; tracks 1 and 2 are for the GUS and FM.
    hmp_song_spec recipe;
    recipe.tracks.resize(3);
    add_note(recipe.tracks[1], 10, 0, 60, 100, 30);
    add_note(recipe.tracks[2], 10, 1, 62, 100, 30);
    bytes song = build_hmp_song(recipe).bytes;
    name_track_devices(song, 1, {0xA00A});
    name_track_devices(song, 2, {0xA002, 0xA00A});

    const midi_conversion none = convert_hmp_for_card(song.data(), song.size(), 0xA001);
    EXPECT_TRUE(none.smf.empty());
    EXPECT_EQ(none.why, "no track plays on mpu401 (its tracks are for fm, gus)");
    EXPECT_EQ(convert_hmp_for_card(song.data(), song.size(), 0xB000).why,
              "no track plays on 0xb000 (its tracks are for fm, gus)");
    EXPECT_EQ(sounding_channels(convert_hmp_for_card(song.data(), song.size(), 0xA009).smf),
              (std::set<int>{1}));  // OPL3 plays the FM track
    EXPECT_EQ(sounding_channels(convert_hmp_for_card(song.data(), song.size(), std::nullopt).smf),
              (std::set<int>{0, 1}));

    // A note in the unnamed track: it plays on every card.
    recipe.tracks[0] = {};
    add_note(recipe.tracks[0], 10, 2, 64, 100, 30);
    bytes noted = build_hmp_song(recipe).bytes;
    name_track_devices(noted, 1, {0xA00A});
    name_track_devices(noted, 2, {0xA002});
    EXPECT_EQ(sounding_channels(convert_hmp_for_card(noted.data(), noted.size(), 0xA001).smf),
              (std::set<int>{2}));

    // A song naming no card plays whole on any.
    const bytes plain = build_hmp_song(recipe).bytes;
    EXPECT_EQ(sounding_channels(convert_hmp_for_card(plain.data(), plain.size(), 0xA001).smf),
              (std::set<int>{0, 1, 2}));
    // Tracks that cannot be read are the conversion's to tell, not the card's.
    const size_t cut = 0x80 + 32 * 5 * 4 + 16;
    const std::string why = convert_hmp_to_midi(song.data(), cut).why;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(convert_hmp_for_card(song.data(), cut, 0xA001).why, why);
}

}  // namespace
