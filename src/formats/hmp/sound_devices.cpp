/*
 * Translates between device names and ids by searching one shared table, and turns a song's stored
 * device table first into a list per track, then into a bit mask of the tracks one device plays.
 */
#include "formats/hmp/sound_devices.h"

#include <algorithm>
#include <cstdio>

#include "formats/hmp/hmp_header.h"

namespace {

constexpr size_t device_table = 0x80;
constexpr size_t devices_a_track = 5;

}  // namespace

std::optional<uint32_t> sound_device_id(const std::string& name) {
    for (const sound_device& device : sound_devices) {
        if (name == device.name) return device.id;
    }
    return std::nullopt;
}

std::string sound_device_name(uint32_t id) {
    for (const sound_device& device : sound_devices) {
        if (id == device.id) return device.name;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(id));
    return hex;
}

std::vector<std::vector<uint32_t>> track_devices(const uint8_t* song, size_t size,
                                                 uint32_t tracks) {
    tracks = std::min(tracks, hmp_max_tracks);
    // The table must be there for all hmp_max_tracks tracks, however few are asked for: with 32 of
    // them it ends at 0x80 + 32 * 5 * 4 = 0x300.
    if (size < device_table + size_t{hmp_max_tracks} * devices_a_track * 4) return {};
    std::vector<std::vector<uint32_t>> devices(tracks);
    for (uint32_t track = 0; track < tracks; ++track) {
        for (size_t i = 0; i < devices_a_track; ++i) {
            // The third id (i = 2) of track 2 lies at 0x80 + (2 * 5 + 2) * 4 = 0xB0.
            const uint32_t id = hmp_u32(song + device_table + (track * devices_a_track + i) * 4);
            if (id == 0) break;
            devices[track].push_back(id);
        }
    }
    return devices;
}

uint32_t tracks_of_device(const std::vector<std::vector<uint32_t>>& devices, uint32_t id) {
    uint32_t kept = 0;
    // The mask has 32 bits and a shift by 32 or more would be undefined, so later tracks are left
    // out.
    for (size_t track = 0; track < devices.size() && track < 32; ++track) {
        const std::vector<uint32_t>& ids = devices[track];
        if (ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) {
            kept |= uint32_t{1} << track;
        }
    }
    return kept;
}
