#pragma once

// The sound cards an HMP song's tracks are written for, and which tracks a card plays: the
// header at 0x80 holds, for each of 32 tracks, up to five device ids of 32 bits, ended by the
// first 0. The rule of which tracks a card's driver plays lives here alone (tracks_of_device).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/device_lists.h"

// A sound card the driver knows, by the id a track names it with, and the name --device and
// --json give it. Its driver plays the tracks naming its id, those naming `also_plays` (where
// not 0), and those naming no card.
struct sound_device {
    const char* name;
    uint32_t id;
    uint32_t also_plays;
    const char* card;  // what it is, in a few words
};

constexpr uint32_t general_midi_card = 0xA000;
constexpr uint32_t mpu401_card = 0xA001;
constexpr uint32_t fm_card = 0xA002;
constexpr uint32_t awe32_card = 0xA008;
constexpr uint32_t opl3_card = 0xA009;

constexpr sound_device sound_devices[] = {
    {"general-midi", general_midi_card, 0, "General MIDI (Sound Master II)"},
    {"mpu401", mpu401_card, general_midi_card, "MPU-401"},
    {"fm", fm_card, 0, "FM synthesis (OPL2)"},
    {"callback", 0xA003, 0, "the game's own callback"},
    {"mt32", 0xA004, 0, "Roland MT-32"},
    {"digital", 0xA005, 0, "digital audio"},
    {"pc-speaker", 0xA006, 0, "PC speaker"},
    {"wavetable", 0xA007, 0, "wave table"},
    {"awe32", awe32_card, general_midi_card, "AWE32"},
    {"opl3", opl3_card, fm_card, "OPL3"},
    {"gus", 0xA00A, 0, "Gravis Ultrasound"},
};

// Other names --device takes for a card: the games' setup programs' and earlier releases'.
struct sound_device_alias {
    const char* name;
    uint32_t id;
};

constexpr sound_device_alias sound_device_aliases[] = {
    {"soundmaster2", general_midi_card},
    {"adlib", fm_card},
    {"sb16", opl3_card},
};

// The id of the card called `name` (a name or an alias above); empty when none is called so.
std::optional<uint32_t> sound_device_id(const std::string& name);

// Appends the name of card `id` to `out`: its name above, else the id in hex ("0xa00b").
void append_sound_device_name(std::string& out, uint32_t id);

// The name of card `id`, as append_sound_device_name gives it.
std::string sound_device_name(uint32_t id);

// The device ids each of the song's `tracks` tracks (at most 32) names in [song, song + size).
// No tracks when the header is cut off before the table.
device_lists track_devices(const uint8_t* song, size_t size, uint32_t tracks);

// The tracks card `id`'s driver plays, bit i for track i: those naming a card it plays (its
// own, and its `also_plays`) and those naming none.
uint32_t tracks_of_device(const device_lists& lists, uint32_t id);

// The tracks that name at least one card, bit i for track i.
uint32_t tracks_naming_devices(const device_lists& lists);

// Appends the cards the tracks name to `out`, each once, in the order of their ids, by
// append_sound_device_name, separated by ", ".
void append_devices_named(std::string& out, const device_lists& lists);
