#pragma once

// The sound cards an HMP song's tracks are written for: the header at 0x80 holds, for each of
// 32 tracks, up to five device ids of 32 bits, ended by the first 0. A track that names none
// plays on every card.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The ids the games' own headers name, and the names --device and --json give them.
struct sound_device {
    const char* name;
    uint32_t id;
};

constexpr sound_device sound_devices[] = {
    {"soundmaster2", 0xA000},  // Sound Master II
    {"mpu401", 0xA001},        // MPU-401 (General MIDI)
    {"fm", 0xA002},            // FM synthesis (OPL2)
    {"digital", 0xA005},       // digital audio
    {"wavetable", 0xA007},     // wave table
    {"awe32", 0xA008},         // AWE32
    {"opl3", 0xA009},          // OPL3
    {"gus", 0xA00A},           // Gravis Ultrasound
};

// The id of the device called `name`; empty when no device is called so.
std::optional<uint32_t> sound_device_id(const std::string& name);

// The name of device `id`: its name above, else the id in hex ("0xa003").
std::string sound_device_name(uint32_t id);

// The device ids of each of the song's `tracks` tracks (at most 32) in [song, song + size): an
// empty list for a track that names none. Empty when the header is cut off before them.
std::vector<std::vector<uint32_t>> track_devices(const uint8_t* song, size_t size, uint32_t tracks);

// The tracks device `id` plays, bit i for track i: those naming it and those naming none.
uint32_t tracks_of_device(const std::vector<std::vector<uint32_t>>& devices, uint32_t id);
