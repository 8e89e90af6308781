#include "formats/hmi/hmi_convert.h"

#include <functional>
#include <new>
#include <queue>
#include <tuple>
#include <vector>

#include "formats/hmi/hmi_song.h"

namespace {

// A note-off owed by an HMI note-on: its tick, the strike it ends, channel and key.
using owed_note_off = std::tuple<uint64_t, uint64_t, uint8_t, uint8_t>;
using note_offs =
    std::priority_queue<owed_note_off, std::vector<owed_note_off>, std::greater<owed_note_off>>;

constexpr uint64_t no_strike = UINT64_MAX;

// One HMI track, written as convert_track writes an HMP one, with its note-offs made from the
// note-ons' durations. `cursor` is the tick of the time last given to the writer.
struct hmi_track_state {
    track_writer& w;
    uint64_t cursor = 0;
    uint64_t strikes = 0;
    note_offs owed;
    // Per channel and key, the strike whose end counts: a key struck again while it sounds
    // ends where the new strike's duration says, as WildMIDI plays it, so that the first
    // strike's end cannot cut the second short.
    std::vector<uint64_t> sounding = std::vector<uint64_t>(size_t{16} * 128, no_strike);

    void advance(uint64_t tick) {
        w.pending += tick - cursor;
        cursor = tick;
    }
    void strike(uint8_t channel, uint8_t key, uint64_t end) {
        sounding[channel * 128u + key] = strikes;
        owed.emplace(end, strikes++, channel, key);
    }
    // Writes every note-off due at or before `tick`, in tick order, then strike order; each at
    // its own tick, or at `latest` if that comes first (the end of the track).
    void end_notes(uint64_t tick, uint64_t latest = UINT64_MAX) {
        while (!owed.empty() && std::get<0>(owed.top()) <= tick) {
            const auto [at, which, channel, key] = owed.top();
            owed.pop();
            uint64_t& slot = sounding[channel * 128u + key];
            if (slot != which) continue;  // struck again since: that strike's end counts
            slot = no_strike;
            advance(at < latest ? at : latest);
            w.put_delta(0);
            w.sink.put({static_cast<uint8_t>(0x80 | channel), key, 0x40});
        }
    }
};

bool convert_hmi_track(const uint8_t* song, const hmi_song& layout, uint32_t index, smf_sink& sink,
                       change_tally& tally, std::string& why) {
    const uint64_t start = open_track(sink);
    track_writer w{sink, tally, index};
    hmi_track_state state{w, 0, 0, {}, std::vector<uint64_t>(size_t{16} * 128, no_strike)};
    const uint64_t end = index + 1 < layout.chunks.size() ? layout.chunks[index + 1]
                                                          : layout.length - hmi_trailer_size;
    hmp_track_reader reader =
        track_events(song, layout.events_start[index], end, index, event_dialect::hmi);
    hmp_event e;
    uint64_t now = 0;  // the tick of the event read; below 2^32 per byte of input
    for (;;) {
        if (!next_hmp_event(reader, e, why)) return false;
        now += e.delta;
        state.end_notes(now);
        state.advance(now);
        if (e.kind == hmp_event_kind::end_of_track) break;
        switch (e.kind) {
            case hmp_event_kind::channel: {
                convert_channel_event(w, e);
                if ((e.status >> 4) != 0x9) break;
                // The key as the note-on was written, masked as convert_channel_event masks it.
                state.strike(static_cast<uint8_t>(e.status & 0x0F),
                             static_cast<uint8_t>(e.data[0] & 0x7F), now + e.duration);
                if (e.duration == 0) state.end_notes(now);
                break;
            }
            case hmp_event_kind::driver:
                if (e.type == 0x14) {
                    w.put_marker(e.offset, "loopStart");
                } else if (e.type == 0x15) {
                    w.put_marker(e.offset, "loopEnd");
                } else {
                    w.note(dropped_driver, e.offset);
                }
                break;
            case hmp_event_kind::meta:
            case hmp_event_kind::sysex:
                convert_system_event(w, e);
                break;
            case hmp_event_kind::end_of_track:
                break;
        }
    }
    // Notes still sounding at the end of the track end with it, as WildMIDI plays them.
    state.end_notes(UINT64_MAX, now);
    return close_track(w, e.offset, start, index, why);
}

bool write_hmi_smf(const uint8_t* song, const hmi_song& layout, uint32_t division, uint32_t tempo,
                   smf_sink& sink, change_tally& tally, std::string& why) {
    put_smf_head(sink, layout.chunks.size() + 1, division, tempo);
    for (uint32_t i = 0; i < layout.chunks.size(); ++i) {
        if (!convert_hmi_track(song, layout, i, sink, tally, why)) return false;
    }
    return true;
}

}  // namespace

midi_conversion convert_hmi_to_midi(const uint8_t* song, size_t size) {
    midi_conversion result;
    try {
        hmi_song layout;
        if (!read_hmi_song(song, size, layout, result.why)) return result;
        if (layout.tick_rate == 0) {
            result.why = "tick rate 0";
            return result;
        }
        if (layout.chunks.size() >= 0xFFFF) {
            result.why =
                std::to_string(layout.chunks.size()) + " tracks, more than a midi file holds";
            return result;
        }
        // The layout's copy of the bytes is what the tracks are read from.
        const uint8_t* bytes_read = layout.bytes.data();
        convert_to_smf(
            layout.tick_rate,
            [&](smf_sink& sink, change_tally& tally, uint32_t division, uint32_t tempo,
                std::string& why) {
                return write_hmi_smf(bytes_read, layout, division, tempo, sink, tally, why);
            },
            result);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(result.smf);
        result.note.clear();
        result.why = "not enough memory to convert";
    }
    return result;
}
