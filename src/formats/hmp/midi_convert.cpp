#include "formats/hmp/midi_convert.h"

#include <cassert>
#include <functional>
#include <initializer_list>
#include <new>
#include <queue>
#include <tuple>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_song.h"
#include "formats/hmp/midi_events.h"

size_t smf_quantity(uint32_t value, uint8_t* bytes) {
    uint8_t groups[max_smf_quantity_bytes];
    size_t n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

namespace {

// The largest delta a Standard MIDI File can hold: four 7-bit groups.
constexpr uint64_t max_smf_delta = 0x0FFFFFFF;

using bytes = std::vector<uint8_t>;

// Where the file's bytes go: counted only (out null), or counted and appended.
struct smf_sink {
    bytes* out = nullptr;
    uint64_t size = 0;

    void put(uint8_t b) {
        ++size;
        if (out) out->push_back(b);
    }
    void put(std::initializer_list<uint8_t> list) {
        for (uint8_t b : list) put(b);
    }
    void put(const uint8_t* p, uint64_t n) {
        size += n;
        if (out) out->insert(out->end(), p, p + n);
    }
    void put_vlq(uint32_t value) {
        uint8_t bytes[max_smf_quantity_bytes];
        put(bytes, smf_quantity(value, bytes));
    }
    void put_be(uint64_t value, int size_in_bytes) {
        for (int i = size_in_bytes - 1; i >= 0; --i) put(static_cast<uint8_t>(value >> (8 * i)));
    }
};

// What the file changes from the song: each kind's count and first place.
enum change : int {
    masked_data,
    clamped_bend,
    clamped_value,
    dropped_number,
    dropped_driver,
    dropped_tempo,
    dropped_meta_type,
    dropped_meta_length,
    dropped_sysex,
    carried_time,
    wrapped_delta,
    change_kinds
};

const char* const change_text[change_kinds] = {
    "key numbers and bend low bytes of 0x80 or more masked to 7 bits",
    "bends beyond the bend range set to the highest bend",
    "velocities, controller values and pressures of 0x80 or more set to 0x7F",
    "controllers and program changes numbered 0x80 or more dropped",
    "driver events (FE) dropped",
    "tempo metas dropped",
    "metas of type 0x80 or more dropped",
    "metas of a length their type does not allow dropped",
    "sysex events holding bytes of 0x80 or more dropped",
    "gaps longer than a midi delta carried by empty text metas",
    "delta times of 2^32 ticks or more cut to their low 32 bits, as WildMIDI reads them",
};

struct change_tally {
    uint64_t count[change_kinds] = {};
    uint32_t first_track[change_kinds] = {};
    uint64_t first_at[change_kinds] = {};

    void add(change kind, uint32_t track, uint64_t at) {
        if (count[kind]++ == 0) {
            first_track[kind] = track;
            first_at[kind] = at;
        }
    }
    // The note for the song: `first`, if any, then each kind of change.
    std::string describe(const std::string& first) const {
        std::string note = first.empty() ? "" : "converted to MIDI with changes: " + first;
        for (int k = 0; k < change_kinds; ++k) {
            if (count[k] == 0) continue;
            note += note.empty() ? "converted to MIDI with changes: " : "; ";
            note += change_text[k] + std::string(": ") + std::to_string(count[k]) +
                    ", the first in track " + std::to_string(first_track[k]) + " at byte " +
                    std::to_string(first_at[k]) + " of the song";
        }
        return note;
    }
};

bool is_hmi_controller(uint8_t control) {
    switch (control) {
        case 103:
        case 104:
        case 106:
        case 107:
        case 108:
        case 109:
        case 113:
        case 114:
        case 116:
        case 117:
        case 119:
            return true;
        default:
            return false;
    }
}

// Metas whose layout is fixed, and whether this one keeps it (strict readers refuse others).
bool meta_layout_allowed(uint8_t type, const uint8_t* data, uint64_t size) {
    switch (type) {
        case 0x00:  // sequence number
            return size == 0 || size == 2;
        case 0x20:  // channel prefix
            return size == 1 && data[0] < 16;
        case 0x21:  // port
            return size == 1;
        case 0x54:  // SMPTE offset
            return size == 5;
        case 0x58:  // time signature
            return size == 4;
        case 0x59:  // key signature: -7 to 7 sharps, major or minor
            return size == 2 && (data[0] <= 7 || data[0] >= 0xF9) && data[1] <= 1;
        default:
            return true;
    }
}

// One track being written: the time owed since the last event written, and the tally.
struct track_writer {
    smf_sink& sink;
    change_tally& tally;
    uint32_t index;
    uint64_t pending = 0;

    void note(change kind, uint64_t at) { tally.add(kind, index, at); }

    // Writes the delta owed, carrying what a delta cannot hold on empty text metas.
    void put_delta(uint64_t at) {
        if (pending > max_smf_delta) note(carried_time, at);
        while (pending > max_smf_delta) {
            sink.put_vlq(static_cast<uint32_t>(max_smf_delta));
            sink.put({0xFF, 0x01, 0x00});
            pending -= max_smf_delta;
        }
        sink.put_vlq(static_cast<uint32_t>(pending));
        pending = 0;
    }

    void put_marker(uint64_t at, const std::string& text) {
        put_delta(at);
        sink.put({0xFF, 0x06});
        sink.put_vlq(static_cast<uint32_t>(text.size()));
        sink.put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
};

uint8_t clamp_value(track_writer& w, uint8_t value, uint64_t at) {
    if (value < 0x80) return value;
    w.note(clamped_value, at);
    return 0x7F;
}

uint8_t mask_value(track_writer& w, uint8_t value, uint64_t at) {
    if (value < 0x80) return value;
    w.note(masked_data, at);
    return value & 0x7F;
}

void convert_channel_event(track_writer& w, const hmp_event& e) {
    const uint8_t kind = e.status >> 4;
    uint8_t data[2] = {e.data[0], e.size > 1 ? e.data[1] : uint8_t(0)};
    switch (kind) {
        case 0x8:
        case 0x9:
        case 0xA:
            data[0] = mask_value(w, data[0], e.offset);
            data[1] = clamp_value(w, data[1], e.offset);
            break;
        case 0xB:
            if (data[0] >= 0x80) return w.note(dropped_number, e.offset);
            // Values of 0x80 and more occur on 110 and 111; the markers carry no value. The
            // other HMI commands carry no sound and are dropped.
            if (data[0] == 110) return w.put_marker(e.offset, "loopStart");
            if (data[0] == 111) return w.put_marker(e.offset, "loopEnd");
            if (is_hmi_controller(data[0])) return;
            data[1] = clamp_value(w, data[1], e.offset);
            break;
        case 0xC:
            if (data[0] >= 0x80) return w.note(dropped_number, e.offset);
            break;
        case 0xD:
            data[0] = clamp_value(w, data[0], e.offset);
            break;
        case 0xE:
            // WildMIDI takes (high << 7) | (low & 0x7F) unmasked: a high byte of 0x80 or more
            // bends past the range, and the highest bend is the nearest a file can hold.
            if (data[1] >= 0x80) {
                w.note(clamped_bend, e.offset);
                data[0] = data[1] = 0x7F;
            } else {
                data[0] = mask_value(w, data[0], e.offset);
            }
            break;
    }
    w.put_delta(e.offset);
    w.sink.put(e.status);
    w.sink.put(data, e.size);
}

bool sysex_is_clean(const hmp_event& e) {
    for (uint64_t i = 0; i < e.size; ++i) {
        // A closing F7 is the one byte of 0x80 or more a sysex may hold.
        if (e.data[i] >= 0x80 && !(i + 1 == e.size && e.data[i] == 0xF7)) return false;
    }
    return true;
}

// A meta or sysex event, written where a strict reader takes it, else dropped with a note.
void convert_system_event(track_writer& w, const hmp_event& e) {
    smf_sink& sink = w.sink;
    if (e.kind == hmp_event_kind::meta) {
        if (e.type == 0x51) {
            w.note(dropped_tempo, e.offset);
        } else if (e.type >= 0x80) {
            w.note(dropped_meta_type, e.offset);
        } else if (!meta_layout_allowed(e.type, e.data, e.size)) {
            w.note(dropped_meta_length, e.offset);
        } else {
            w.put_delta(e.offset);
            sink.put({0xFF, e.type});
            // A payload of 2^28 bytes or more makes a file over the cap: refused.
            sink.put_vlq(static_cast<uint32_t>(e.size));
            sink.put(e.data, e.size);
        }
        return;
    }
    if (!sysex_is_clean(e)) {
        w.note(dropped_sysex, e.offset);
    } else {
        w.put_delta(e.offset);
        sink.put(e.status);
        sink.put_vlq(static_cast<uint32_t>(e.size));
        sink.put(e.data, e.size);
    }
}

// Ends the track whose events began at sink offset `start`: the time owed, FF 2F 00, and its
// length in the MTrk header.
bool close_track(track_writer& w, uint64_t at, uint64_t start, uint32_t index, std::string& why) {
    smf_sink& sink = w.sink;
    w.put_delta(at);
    sink.put({0xFF, 0x2F, 0x00});
    const uint64_t length = sink.size - start;
    if (length > 0xFFFFFFFF) {
        why = "track " + std::to_string(index) + " is too long for a midi file";
        return false;
    }
    if (sink.out) {
        for (int i = 0; i < 4; ++i) {
            (*sink.out)[start - 4 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
        }
    }
    return true;
}

// Writes one track chunk: MTrk, its length, its events. False, with the reason, at a fault.
bool convert_track(const uint8_t* song, const hmp_chunk& chunk, uint32_t index, smf_sink& sink,
                   change_tally& tally, std::string& why) {
    sink.put({'M', 'T', 'r', 'k', 0, 0, 0, 0});
    const uint64_t start = sink.size;
    track_writer w{sink, tally, index};
    hmp_track_reader reader = hmp_track_events(song, chunk, index);
    hmp_event e;
    for (;;) {
        if (!next_hmp_event(reader, e, why)) return false;
        w.pending += e.delta;  // below 2^32 per byte of input: no overflow
        if (e.delta_wrapped) w.note(wrapped_delta, e.offset);
        if (e.kind == hmp_event_kind::end_of_track) break;
        switch (e.kind) {
            case hmp_event_kind::channel:
                convert_channel_event(w, e);
                break;
            case hmp_event_kind::driver:
                w.note(dropped_driver, e.offset);
                break;
            case hmp_event_kind::meta:
            case hmp_event_kind::sysex:
                convert_system_event(w, e);
                break;
            case hmp_event_kind::end_of_track:
                break;
        }
    }
    return close_track(w, e.offset, start, index, why);
}

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Division and tempo (microseconds a quarter note) that make one tick last exactly 1/rate s, or
// where none can, WildMIDI's own timing of the HMP (with `note` saying so).
bool midi_timing(uint32_t rate, uint32_t& division, uint32_t& tempo, std::string& note,
                 std::string& why) {
    const uint64_t common = gcd(rate, 1000000);
    // Division is 15 bits; the top bit would make it a SMPTE frame rate.
    if (rate <= 0x7FFF) {
        division = rate;
        tempo = 1000000;
    } else if (rate / common <= 0x7FFF) {
        division = static_cast<uint32_t>(rate / common);
        tempo = static_cast<uint32_t>(1000000 / common);
    } else if (rate <= 60000000) {
        division = 60;
        tempo = 60000000 / rate;
        note = "tick rate " + std::to_string(rate) +
               " has no exact midi timing: timed as WildMIDI times it, division 60 and " +
               std::to_string(tempo) + " us a quarter note";
    } else {
        why = "tick rate " + std::to_string(rate) + " has no midi timing";
        return false;
    }
    return true;
}

// The file's header and its first track, which holds only the tempo.
void put_smf_head(smf_sink& sink, uint64_t tracks, uint32_t division, uint32_t tempo) {
    sink.put({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    sink.put_be(tracks, 2);
    sink.put_be(division, 2);
    sink.put({'M', 'T', 'r', 'k', 0, 0, 0, 11, 0, 0xFF, 0x51, 0x03});
    sink.put_be(tempo, 3);
    sink.put({0, 0xFF, 0x2F, 0x00});
}

bool write_smf(const uint8_t* song, const hmp_song_tracks& tracks, uint32_t division,
               uint32_t tempo, uint32_t kept_tracks, smf_sink& sink, change_tally& tally,
               std::string& why) {
    const auto kept = [kept_tracks](uint32_t i) { return (kept_tracks >> i & 1) != 0; };
    uint64_t written = 0;
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) written += kept(i) ? 1 : 0;
    put_smf_head(sink, written + 1, division, tempo);
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) {
        if (kept(i) && !convert_track(song, tracks.chunks[i], i, sink, tally, why)) return false;
    }
    return true;
}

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
    sink.put({'M', 'T', 'r', 'k', 0, 0, 0, 0});
    const uint64_t start = sink.size;
    track_writer w{sink, tally, index};
    hmi_track_state state{w, 0, 0, {}, std::vector<uint64_t>(size_t{16} * 128, no_strike)};
    const uint64_t end = index + 1 < layout.chunks.size() ? layout.chunks[index + 1]
                                                          : layout.length - hmi_trailer_size;
    hmp_track_reader reader = hmi_track_events(song, layout.events_start[index], end, index);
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

std::string mebibytes(uint64_t n) {
    return std::to_string(n >> 20) + " MiB";
}

// Both conversions: the timing, a first pass that counts, the limit, then the file written at
// its exact size. `write` writes the whole file into a sink.
using smf_writing = std::function<bool(smf_sink&, change_tally&, uint32_t division, uint32_t tempo,
                                       std::string& why)>;

void convert(uint32_t tick_rate, const smf_writing& write, midi_conversion& result) {
    uint32_t division = 0, tempo = 0;
    std::string timing_note;
    if (!midi_timing(tick_rate, division, tempo, timing_note, result.why)) return;
    smf_sink count;
    change_tally tally;
    if (!write(count, tally, division, tempo, result.why)) return;
    if (count.size > max_midi_file_size) {
        result.why = "the midi file would be " + std::to_string(count.size) +
                     " bytes, more than the " + mebibytes(max_midi_file_size) + " allowed";
        return;
    }
    result.smf.reserve(static_cast<size_t>(count.size));
    smf_sink out{&result.smf};
    change_tally again;
    std::string unused;
    const bool written = write(out, again, division, tempo, unused);
    assert(written && out.size == count.size);
    (void)written;
    result.note = tally.describe(timing_note);
}

}  // namespace

midi_conversion convert_hmp_to_midi(const uint8_t* song, size_t size, uint32_t kept_tracks) {
    midi_conversion result;
    try {
        hmp_song_tracks tracks;
        if (!read_hmp_tracks(song, size, tracks, result.why)) return result;
        convert(
            tracks.header.tick_rate,
            [&](smf_sink& sink, change_tally& tally, uint32_t division, uint32_t tempo,
                std::string& why) {
                return write_smf(song, tracks, division, tempo, kept_tracks, sink, tally, why);
            },
            result);
    } catch (const std::bad_alloc&) {
        bytes().swap(result.smf);
        result.note.clear();
        result.why = "not enough memory to convert";
    }
    return result;
}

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
        convert(
            layout.tick_rate,
            [&](smf_sink& sink, change_tally& tally, uint32_t division, uint32_t tempo,
                std::string& why) {
                return write_hmi_smf(bytes_read, layout, division, tempo, sink, tally, why);
            },
            result);
    } catch (const std::bad_alloc&) {
        bytes().swap(result.smf);
        result.note.clear();
        result.why = "not enough memory to convert";
    }
    return result;
}
