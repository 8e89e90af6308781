/*
 * Works out which tracks of an HMP song a sound card plays, and turns card ids into names and
 * back. track_devices copies the header's table into a device_lists, and the track masks and the
 * list of names are then made from that copy alone. An id that sound_devices lacks is still
 * usable: it matches only itself and is named in hex.
 */
#include "formats/hmp/sound_devices.h"

#include <algorithm>

#include "formats/hmp/hmp_header.h"

namespace {

constexpr size_t device_table = 0x80;

const sound_device* device_of(uint32_t id) {
    for (const sound_device& device : sound_devices) {
        if (id == device.id) return &device;
    }
    return nullptr;
}

// `card` is null for an unknown id, which then plays only its own. The relation runs one way: opl3
// plays tracks naming fm, but fm does not play those naming opl3.
bool plays(const sound_device* card, uint32_t card_id, uint32_t named) {
    return named == card_id ||
           (card != nullptr && card->also_plays != 0 && named == card->also_plays);
}

}  // namespace

std::optional<uint32_t> sound_device_id(const std::string& name) {
    for (const sound_device& device : sound_devices) {
        if (name == device.name) return device.id;
    }
    for (const sound_device_alias& alias : sound_device_aliases) {
        if (name == alias.name) return alias.id;
    }
    return std::nullopt;
}

void append_sound_device_name(std::string& out, uint32_t id) {
    if (const sound_device* device = device_of(id)) {
        out += device->name;
        return;
    }
    constexpr char digits[] = "0123456789abcdef";
    out += "0x";
    // Skips leading zeros but stops at the last digit, so 0xA00B gives "0xa00b" and 0 gives "0x0".
    int shift = 28;
    while (shift > 0 && (id >> shift & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += digits[id >> shift & 0xF];
}

std::string sound_device_name(uint32_t id) {
    std::string name;
    append_sound_device_name(name, id);
    return name;
}

device_lists track_devices(const uint8_t* song, size_t size, uint32_t tracks) {
    device_lists lists;
    constexpr size_t table_size =
        size_t{device_lists::most_tracks} * device_lists::most_a_track * 4;
    // The whole table must be there, however few the tracks: 0x80 + 32 * 5 * 4 = 768 bytes.
    if (size < device_table + table_size) return lists;
    lists.tracks = std::min(tracks, device_lists::most_tracks);
    size_t n = 0;
    for (uint32_t track = 0; track < lists.tracks; ++track) {
        for (size_t i = 0; i < device_lists::most_a_track; ++i) {
            const size_t at = device_table + (size_t{track} * device_lists::most_a_track + i) * 4;
            const uint32_t id = hmp_u32(song + at);
            if (id == 0) break;
            lists.ids[n++] = id;
        }
        // `n` runs on from track to track, so the ids lie packed: tracks naming 2, 0 and 1 cards
        // end at 2, 2 and 3. It reaches 160 at most, which a uint8_t holds.
        lists.end[track] = static_cast<uint8_t>(n);
    }
    return lists;
}

uint32_t tracks_of_device(const device_lists& lists, uint32_t id) {
    const sound_device* card = device_of(id);
    uint32_t kept = 0;
    for (uint32_t track = 0; track < lists.tracks; ++track) {
        const size_t begin = device_begin(lists, track);
        bool kept_here = begin == lists.end[track];  // naming no card: every card plays it
        for (size_t i = begin; i < lists.end[track] && !kept_here; ++i) {
            kept_here = plays(card, id, lists.ids[i]);
        }
        if (kept_here) kept |= uint32_t{1} << track;
    }
    return kept;
}

uint32_t tracks_naming_devices(const device_lists& lists) {
    uint32_t named = 0;
    for (uint32_t track = 0; track < lists.tracks; ++track) {
        if (device_begin(lists, track) < lists.end[track]) named |= uint32_t{1} << track;
    }
    return named;
}

void append_devices_named(std::string& out, const device_lists& lists) {
    const size_t count = lists.tracks == 0 ? 0 : lists.end[lists.tracks - 1];
    uint32_t ids[sizeof lists.ids / sizeof lists.ids[0]];
    std::copy(lists.ids, lists.ids + count, ids);
    // std::unique drops only neighbouring duplicates, so the ids are sorted first: opl3, fm, opl3
    // comes out as "fm, opl3".
    std::sort(ids, ids + count);
    const uint32_t* const last = std::unique(ids, ids + count);
    for (const uint32_t* id = ids; id != last; ++id) {
        if (id != ids) out += ", ";
        append_sound_device_name(out, *id);
    }
}
