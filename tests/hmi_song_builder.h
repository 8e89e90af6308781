#pragma once

// Builds complete HMI songs from named parts: the header's tick rate, tracks filled with timed
// events (note-ons with their durations, running status, the driver's FE events, metas and
// sysex), the track table, and the trailer naming the MIDI file the song was made from.
// Header-only and free of the tool's own code, so the tests and the fuzz seeds share it.
//
//   hmi_song_spec recipe;
//   recipe.tracks.resize(2);
//   hmi_note(recipe.tracks[1], 0, 0, 60, 100, 120);  // a note 120 ticks long
//   hmi_built_song song = build_hmi_song(recipe);     // song.bytes, song.chunk_offsets, ...

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

// The Standard MIDI File's variable-length number, which HMI deltas and durations use: 7-bit
// groups, most significant first, bit 7 set on all but the last byte. Of up to 5 bytes, so
// that values of 2^28 and more can be built.
inline std::vector<uint8_t> hmi_number(uint64_t value) {
    std::vector<uint8_t> groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    } while (value != 0);
    groups.back() &= 0x7F;
    return groups;
}

struct hmi_track_spec {
    std::vector<uint8_t> events;  // delta, event, delta, event, ... before the end event
    uint64_t ticks = 0;           // sum of the deltas added through hmi_event
    uint64_t end_delta = 0;       // the delta before the end event
    bool ended = true;            // false leaves out the end event (for faulty songs)
    uint32_t events_at = 0x5B;    // the chunk's +0x57 field: where its events begin
    // The chunk's +0x79 byte, the channel the driver plays the track on; when set, the chunk
    // header is made long enough to hold it (events at 0x7A at least).
    std::optional<uint8_t> channel;
};

// Appends `delta` and the event bytes as they are (status byte included, or left out to build
// running status).
inline void hmi_event(hmi_track_spec& track, uint64_t delta, std::initializer_list<uint8_t> event) {
    const std::vector<uint8_t> d = hmi_number(delta);
    track.events.insert(track.events.end(), d.begin(), d.end());
    track.events.insert(track.events.end(), event.begin(), event.end());
    track.ticks += delta;
}

// Appends bytes without a delta (a faulty event, bytes that cut one off, ...).
inline void hmi_raw(hmi_track_spec& track, std::initializer_list<uint8_t> bytes) {
    track.events.insert(track.events.end(), bytes.begin(), bytes.end());
}

// A note-on and its duration; `running` leaves the status byte out.
inline void hmi_note(hmi_track_spec& t, uint64_t delta, uint8_t channel, uint8_t key,
                     uint8_t velocity, uint64_t duration, bool running = false) {
    const std::vector<uint8_t> d = hmi_number(delta);
    t.events.insert(t.events.end(), d.begin(), d.end());
    if (!running) t.events.push_back(static_cast<uint8_t>(0x90 | (channel & 0x0F)));
    t.events.push_back(key);
    t.events.push_back(velocity);
    const std::vector<uint8_t> length = hmi_number(duration);
    t.events.insert(t.events.end(), length.begin(), length.end());
    t.ticks += delta;
}

inline void hmi_program(hmi_track_spec& t, uint64_t delta, uint8_t channel, uint8_t program) {
    hmi_event(t, delta, {static_cast<uint8_t>(0xC0 | (channel & 0x0F)), program});
}

inline void hmi_control(hmi_track_spec& t, uint64_t delta, uint8_t channel, uint8_t control,
                        uint8_t value) {
    hmi_event(t, delta, {static_cast<uint8_t>(0xB0 | (channel & 0x0F)), control, value});
}

// A driver event of the size its type has, FE and type included: FE 10 (9 bytes plus `extra`,
// its byte 4 the count), FE 12, FE 14, FE 16 (4 bytes), FE 11, FE 15 (8 bytes), FE 13 (12
// bytes). Other types get `extra` alone after the type.
inline void hmi_driver(hmi_track_spec& t, uint64_t delta, uint8_t type,
                       std::vector<uint8_t> extra = {}) {
    std::vector<uint8_t> event = {0xFE, type};
    switch (type) {
        case 0x10:
            event.insert(event.end(), {0x00, 0x00, static_cast<uint8_t>(extra.size()), 0, 0, 0, 0});
            event.insert(event.end(), extra.begin(), extra.end());
            break;
        case 0x12:
        case 0x14:
        case 0x16:
            event.insert(event.end(), {0x00, 0x00});
            break;
        case 0x11:
        case 0x15:
            event.insert(event.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
            break;
        case 0x13:
            event.insert(event.end(), 10, 0x00);
            break;
        default:
            event.insert(event.end(), extra.begin(), extra.end());
            break;
    }
    const std::vector<uint8_t> d = hmi_number(delta);
    t.events.insert(t.events.end(), d.begin(), d.end());
    t.events.insert(t.events.end(), event.begin(), event.end());
    t.ticks += delta;
}

struct hmi_song_spec {
    uint16_t tick_rate = 120;
    std::vector<hmi_track_spec> tracks;  // track 0 first
    std::string source_name = "intro.mid";
    // Where the track table lies, the header filling the bytes before it: 0x172 in real songs,
    // and the only place WildMIDI 0.4.3 accepts.
    uint32_t table_offset = 0x172;
    std::optional<uint32_t> track_count;  // unset: tracks.size()
    // Entries written in place of the real offsets (for faulty tables); unset ones are kept.
    std::vector<std::optional<uint32_t>> table;
};

struct hmi_built_song {
    std::vector<uint8_t> bytes;         // from the signature to the end of the trailer
    std::vector<size_t> chunk_offsets;  // of each track chunk
    size_t tracks_end = 0;              // one past the last track's FF 2F 00
};

inline void hmi_put_u32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline hmi_built_song build_hmi_song(const hmi_song_spec& recipe) {
    hmi_built_song song;
    std::vector<uint8_t>& b = song.bytes;
    const size_t count = recipe.tracks.size();
    // A table placed inside the header (for faulty songs) still leaves the header whole.
    b.assign(std::max<size_t>(recipe.table_offset + 4 * count, 0xEC), 0);
    const std::string signature = "HMI-MIDISONG061595";
    std::copy(signature.begin(), signature.end(), b.begin());
    b[0xD4] = static_cast<uint8_t>(recipe.tick_rate);
    b[0xD5] = static_cast<uint8_t>(recipe.tick_rate >> 8);
    hmi_put_u32(b, 0xE4, recipe.track_count ? *recipe.track_count : static_cast<uint32_t>(count));
    hmi_put_u32(b, 0xE8, recipe.table_offset);
    const std::string track_signature = "HMI-MIDITRACK";
    for (size_t i = 0; i < count; ++i) {
        const hmi_track_spec& track = recipe.tracks[i];
        const size_t chunk = b.size();
        song.chunk_offsets.push_back(chunk);
        // Events said to begin inside the chunk header (for faulty songs) follow it all the same.
        const uint32_t events_at =
            track.channel ? std::max<uint32_t>(track.events_at, 0x7A) : track.events_at;
        b.resize(chunk + std::max<uint32_t>(events_at, 0x5B), 0);
        std::copy(track_signature.begin(), track_signature.end(), b.begin() + chunk);
        hmi_put_u32(b, chunk + 0x57, events_at);
        if (track.channel) b[chunk + 0x79] = *track.channel;
        b.insert(b.end(), track.events.begin(), track.events.end());
        if (track.ended) {
            const std::vector<uint8_t> d = hmi_number(track.end_delta);
            b.insert(b.end(), d.begin(), d.end());
            b.insert(b.end(), {0xFF, 0x2F, 0x00});
        }
        const bool overridden = i < recipe.table.size() && recipe.table[i];
        hmi_put_u32(b, recipe.table_offset + 4 * i,
                    overridden ? *recipe.table[i] : static_cast<uint32_t>(chunk));
    }
    song.tracks_end = b.size();
    std::string trailer = recipe.source_name;
    trailer.resize(16, '\0');
    b.insert(b.end(), trailer.begin(), trailer.end());
    return song;
}

// A small song of every kind of event: notes that overlap, running status, each sized FE event,
// a long delta, metas and a sysex, over three tracks.
inline hmi_song_spec hmi_every_event_song() {
    hmi_song_spec recipe;
    recipe.tracks.resize(3);
    hmi_track_spec& a = recipe.tracks[1];
    hmi_program(a, 0, 0, 19);
    hmi_event(a, 0, {0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd'});
    hmi_driver(a, 0, 0x14);
    hmi_note(a, 0, 0, 60, 100, 240);
    hmi_note(a, 60, 0, 64, 90, 240, true);  // running status, overlapping the first
    hmi_note(a, 60, 0, 67, 80, 0, true);    // a note of no length
    hmi_driver(a, 30, 0x12);
    hmi_driver(a, 0, 0x13);
    hmi_driver(a, 0, 0x10, {1, 2, 3});
    hmi_control(a, 30, 0, 7, 100);
    hmi_note(a, 60, 0, 60, 100, 120);  // struck again where the first ends
    hmi_driver(a, 240, 0x15);
    a.end_delta = 30;
    hmi_track_spec& c = recipe.tracks[2];
    hmi_program(c, 0, 1, 33);
    hmi_event(c, 0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    hmi_note(c, 20000, 1, 40, 100, 60);  // a delta of three bytes
    hmi_note(c, 0, 1, 40, 100, 60);      // the same key struck twice at one tick
    c.end_delta = 10;
    return recipe;
}
