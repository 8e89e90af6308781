#pragma once

// Builds complete HMP songs from named parts: header fields, the layout variant, track chunks
// filled with timed events, and the branch data that follows the last track in game archives.
// Header-only and free of the tool's own code, so the tests and the demo generator share it.
//
//   hmp_song_spec recipe;
//   recipe.layout = hmp_layout::new_layout;
//   recipe.tracks.resize(2);                       // track 0 stays empty, as in real songs
//   program_change(recipe.tracks[1], 0, 0, 19);
//   add_note(recipe.tracks[1], 0, 0, 60, 100, 120);
//   hmp_built_song song = build_hmp_song(recipe);  // song.bytes, song.tracks_end, ...

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

enum class hmp_layout { old_layout, new_layout };

// The delta-time encoding of HMP tracks: 7-bit groups, least significant first; every byte but
// the last has bit 7 clear, the last has it set. Values of 2^28 and more take 5 bytes or more,
// which readers reject: useful for building faulty songs.
inline std::vector<uint8_t> hmp_delta(uint64_t ticks) {
    std::vector<uint8_t> bytes;
    while (ticks >= 0x80) {
        bytes.push_back(static_cast<uint8_t>(ticks & 0x7F));
        ticks >>= 7;
    }
    bytes.push_back(static_cast<uint8_t>(ticks | 0x80));
    return bytes;
}

// One branch point's record in the branch data, and the extra bytes that follow all records.
// Only the byte at +7 has a known meaning (the number of extra bytes); build_hmp_song sets it
// from extra.size(). The other bytes are kept as given.
struct hmp_branch_point_spec {
    std::array<uint8_t, 24> record{};
    std::vector<uint8_t> extra;
};

// A plausible record: the track offset of the branch point at +0, its id at +4, a marker byte at
// +6, the extra count at +7 (filled in when built), the rest zero.
inline hmp_branch_point_spec hmp_branch_point(uint32_t track_offset, uint8_t id,
                                              std::vector<uint8_t> extra) {
    hmp_branch_point_spec point;
    for (int i = 0; i < 4; ++i) point.record[i] = static_cast<uint8_t>(track_offset >> (8 * i));
    point.record[4] = id;
    point.record[6] = 0x6C;  // controller 108, the local branch point
    point.extra = std::move(extra);
    return point;
}

struct hmp_track_spec {
    uint32_t track_id = 0;        // stored at +8 of the chunk header (often the channel)
    std::vector<uint8_t> events;  // delta, event, delta, event, ... before the end event
    uint64_t ticks = 0;           // sum of the deltas added through add_event
    uint64_t end_delta = 0;       // the delta before the end event
    bool ended = true;            // false leaves out the end event (for faulty songs)
    std::vector<hmp_branch_point_spec> branch_points;
};

// Appends `delta` and the event bytes as they are (status byte included, or left out to build
// running status).
inline void add_event(hmp_track_spec& track, uint64_t delta, std::initializer_list<uint8_t> event) {
    std::vector<uint8_t> d = hmp_delta(delta);
    track.events.insert(track.events.end(), d.begin(), d.end());
    track.events.insert(track.events.end(), event.begin(), event.end());
    track.ticks += delta;
}

// Appends bytes without a delta (a faulty delta, bytes that cut an event off, ...).
inline void add_raw(hmp_track_spec& track, std::initializer_list<uint8_t> bytes) {
    track.events.insert(track.events.end(), bytes.begin(), bytes.end());
}

inline uint8_t status_byte(uint8_t kind, uint8_t channel) {
    return static_cast<uint8_t>(kind | (channel & 0x0F));
}

inline void note_on(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint8_t key,
                    uint8_t velocity) {
    add_event(t, delta, {status_byte(0x90, channel), key, velocity});
}

inline void note_off(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint8_t key,
                     uint8_t velocity = 0x40) {
    add_event(t, delta, {status_byte(0x80, channel), key, velocity});
}

inline void control_change(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint8_t control,
                           uint8_t value) {
    add_event(t, delta, {status_byte(0xB0, channel), control, value});
}

inline void program_change(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint8_t program) {
    add_event(t, delta, {status_byte(0xC0, channel), program});
}

// `value` is 14 bits, 0x2000 the centre.
inline void pitch_bend(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint16_t value) {
    add_event(t, delta,
              {status_byte(0xE0, channel), static_cast<uint8_t>(value & 0x7F),
               static_cast<uint8_t>((value >> 7) & 0x7F)});
}

// A note `length` ticks long that starts `delta` ticks after the previous event.
inline void add_note(hmp_track_spec& t, uint64_t delta, uint8_t channel, uint8_t key,
                     uint8_t velocity, uint64_t length) {
    note_on(t, delta, channel, key, velocity);
    note_off(t, length, channel, key);
}

struct hmp_song_spec {
    hmp_layout layout = hmp_layout::old_layout;
    uint32_t ticks_per_quarter = 120;
    uint32_t tick_rate = 120;
    std::optional<uint32_t> song_seconds;  // unset: the longest track, rounded up
    std::array<uint32_t, 16> channel_priorities{};
    std::vector<hmp_track_spec> tracks;     // track 0 first
    bool branch_data = true;                // the counts, records and extra bytes
    std::optional<uint32_t> track_count;    // unset: tracks.size()
    std::optional<uint32_t> branch_offset;  // unset: the end of the last track
};

struct hmp_built_song {
    std::vector<uint8_t> bytes;         // from the signature to the end of the branch data
    size_t tracks_end = 0;              // one past the last track's FF 2F 00
    std::vector<size_t> chunk_offsets;  // of each chunk's 12-byte header
};

inline void put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Names the sound cards `ids` for track `track` in the device table at 0x80 of a built song.
inline void name_track_devices(std::vector<uint8_t>& song, uint32_t track,
                               const std::vector<uint32_t>& ids) {
    for (size_t i = 0; i < ids.size(); ++i)
        put_u32(song, 0x80 + (size_t{track} * 5 + i) * 4, ids[i]);
}

inline hmp_built_song build_hmp_song(const hmp_song_spec& recipe) {
    hmp_built_song song;
    std::vector<uint8_t>& b = song.bytes;
    const size_t first_chunk = recipe.layout == hmp_layout::old_layout ? 0x308 : 0x388;
    b.assign(first_chunk, 0);
    const std::string signature = "HMIMIDIP";
    std::copy(signature.begin(), signature.end(), b.begin());
    if (recipe.layout == hmp_layout::new_layout) {
        const std::string version = "013195";
        std::copy(version.begin(), version.end(), b.begin() + 8);
    }
    uint64_t longest = 0;
    for (const hmp_track_spec& track : recipe.tracks) {
        uint64_t ticks = track.ticks + track.end_delta;
        if (ticks > longest) longest = ticks;
    }
    uint32_t seconds =
        recipe.song_seconds
            ? *recipe.song_seconds
            : static_cast<uint32_t>(
                  recipe.tick_rate == 0 ? 0 : (longest + recipe.tick_rate - 1) / recipe.tick_rate);
    put_u32(b, 0x30,
            recipe.track_count ? *recipe.track_count : static_cast<uint32_t>(recipe.tracks.size()));
    put_u32(b, 0x34, recipe.ticks_per_quarter);
    put_u32(b, 0x38, recipe.tick_rate);
    put_u32(b, 0x3C, seconds);
    for (size_t i = 0; i < 16; ++i) put_u32(b, 0x40 + 4 * i, recipe.channel_priorities[i]);

    for (size_t index = 0; index < recipe.tracks.size(); ++index) {
        const hmp_track_spec& track = recipe.tracks[index];
        std::vector<uint8_t> body = track.events;
        if (track.ended) {
            std::vector<uint8_t> d = hmp_delta(track.end_delta);
            body.insert(body.end(), d.begin(), d.end());
            body.insert(body.end(), {0xFF, 0x2F, 0x00});
        }
        song.chunk_offsets.push_back(b.size());
        b.resize(b.size() + 12);
        put_u32(b, b.size() - 12, static_cast<uint32_t>(index));
        put_u32(b, b.size() - 8, static_cast<uint32_t>(body.size() + 12));
        put_u32(b, b.size() - 4, track.track_id);
        b.insert(b.end(), body.begin(), body.end());
    }
    song.tracks_end = b.size();
    put_u32(b, 0x20,
            recipe.branch_offset ? *recipe.branch_offset : static_cast<uint32_t>(song.tracks_end));

    if (recipe.branch_data) {
        for (const hmp_track_spec& track : recipe.tracks) {
            if (track.branch_points.size() > 255) throw std::length_error("over 255 branch points");
            b.push_back(static_cast<uint8_t>(track.branch_points.size()));
        }
        for (const hmp_track_spec& track : recipe.tracks) {
            for (const hmp_branch_point_spec& point : track.branch_points) {
                if (point.extra.size() > 255) throw std::length_error("over 255 extra bytes");
                std::array<uint8_t, 24> record = point.record;
                record[7] = static_cast<uint8_t>(point.extra.size());
                b.insert(b.end(), record.begin(), record.end());
            }
        }
        for (const hmp_track_spec& track : recipe.tracks) {
            for (const hmp_branch_point_spec& point : track.branch_points) {
                b.insert(b.end(), point.extra.begin(), point.extra.end());
            }
        }
    }
    return song;
}

// A song with `count` tracks: track 0 empty, the others one note each on channel index - 1.
inline hmp_song_spec simple_hmp_song(hmp_layout layout, uint32_t count) {
    hmp_song_spec recipe;
    recipe.layout = layout;
    recipe.tracks.resize(count);
    for (uint32_t i = 1; i < count; ++i) {
        hmp_track_spec& t = recipe.tracks[i];
        uint8_t channel = static_cast<uint8_t>((i - 1) % 16);
        t.track_id = channel;
        program_change(t, 0, channel, static_cast<uint8_t>(i * 8));
        add_note(t, 10 * i, channel, static_cast<uint8_t>(48 + i), 100, 60);
    }
    return recipe;
}

// A damaged copy of a good song, for tables of what readers must refuse: cut to `cut_to` bytes
// (0 keeps every byte), then the u32 at `patch_at` set to `patch` (0 patches nothing).
struct song_damage {
    size_t cut_to = 0;
    size_t patch_at = 0;
    uint32_t patch = 0;
};

inline std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, const song_damage& damage) {
    if (damage.cut_to) bytes.resize(damage.cut_to);
    if (damage.patch_at) put_u32(bytes, damage.patch_at, damage.patch);
    return bytes;
}
