// --device: the sound cards each track names in the header at 0x80, and the MIDI file of one
// card's tracks.

#include "formats/hmp/sound_devices.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <set>
#include <vector>

#include "audio/midi_timeline.h"
#include "formats/hmp/midi_convert.h"
#include "hmp_song_builder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Track 0 empty and naming no card; track 1 on channel 0 for FM and OPL3; track 2 on channel 1
// for the GUS and the Sound Master II; track 3 on channel 2 naming no card; track 4 on channel
// 3 for a card no header of a game names, then FM (the list ends at its first 0).
bytes two_card_song() {
    hmp_song_spec recipe;
    recipe.tracks.resize(5);
    for (uint8_t t = 1; t < 5; ++t) {
        add_note(recipe.tracks[t], 10, static_cast<uint8_t>(t - 1), static_cast<uint8_t>(60 + t),
                 100, 30);
    }
    bytes song = build_hmp_song(recipe).bytes;
    const auto name = [&song](uint32_t track, std::vector<uint32_t> ids) {
        for (size_t i = 0; i < ids.size(); ++i)
            put_u32(song, 0x80 + (size_t{track} * 5 + i) * 4, ids[i]);
    };
    name(1, {0xA002, 0xA009});
    name(2, {0xA00A, 0xA000});
    name(4, {0xA003, 0xA002, 0, 0xA00A});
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

TEST(SoundDevices, EachTrackNamesItsCardsAndACardKeepsItsTracksAndTheUnnamed) {
    const bytes song = two_card_song();
    const std::vector<std::vector<uint32_t>> devices = track_devices(song.data(), song.size(), 5);
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_TRUE(devices[0].empty());
    EXPECT_EQ(devices[1], (std::vector<uint32_t>{0xA002, 0xA009}));
    EXPECT_EQ(devices[4], (std::vector<uint32_t>{0xA003, 0xA002}));
    EXPECT_EQ(sound_device_name(0xA00A), "gus");
    EXPECT_EQ(sound_device_name(0xA003), "0xa003");
    EXPECT_EQ(sound_device_id("awe32"), 0xA008u);
    EXPECT_FALSE(sound_device_id("FM"));

    const struct {
        const char* device;
        uint32_t tracks;
        std::set<int> channels;
    } cases[] = {
        {"fm", 0b11011, {0, 2, 3}},
        {"opl3", 0b01011, {0, 2}},
        {"gus", 0b01101, {1, 2}},
        {"mpu401", 0b01001, {2}},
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
    EXPECT_TRUE(track_devices(song.data(), 0x80 + 639, 5).empty());
}

}  // namespace
