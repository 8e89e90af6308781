#include "formats/midi/smf_writer.h"

#include <cassert>
#include <memory>
#include <new>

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

}  // namespace

std::string change_tally::describe(const std::string& first) const {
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

void track_writer::put_long_delta(uint64_t at) {
    if (pending > max_smf_delta) note(carried_time, at);
    while (pending > max_smf_delta) {
        sink.put_vlq(static_cast<uint32_t>(max_smf_delta));
        sink.put({0xFF, 0x01, 0x00});
        pending -= max_smf_delta;
    }
    sink.put_vlq(static_cast<uint32_t>(pending));
    pending = 0;
}

void track_writer::put_marker(uint64_t at, const std::string& text) {
    put_delta(at);
    sink.put({0xFF, 0x06});
    sink.put_vlq(static_cast<uint32_t>(text.size()));
    sink.put(reinterpret_cast<const uint8_t*>(text.data()), text.size());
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
    // The delta, the status and the data in one store: the sink's fields are not reloaded
    // after every byte, as they are after each store through a byte pointer.
    uint8_t bytes[8] = {};
    size_t n = 0;
    if (w.pending > 0x7F) {
        w.put_long_delta(e.offset);
    } else {
        bytes[n++] = static_cast<uint8_t>(w.pending);
        w.pending = 0;
    }
    bytes[n++] = e.status;
    bytes[n++] = data[0];
    if (e.size > 1) bytes[n++] = data[1];
    w.sink.put_short(bytes, n);
}

namespace {

bool sysex_is_clean(const hmp_event& e) {
    for (uint64_t i = 0; i < e.size; ++i) {
        // A closing F7 is the one byte of 0x80 or more a sysex may hold.
        if (e.data[i] >= 0x80 && !(i + 1 == e.size && e.data[i] == 0xF7)) return false;
    }
    return true;
}

}  // namespace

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

uint64_t open_track(smf_sink& sink) {
    sink.put({'M', 'T', 'r', 'k', 0, 0, 0, 0});
    return sink.size;
}

bool close_track(track_writer& w, uint64_t at, uint64_t start, uint32_t index, std::string& why) {
    smf_sink& sink = w.sink;
    w.put_delta(at);
    sink.put({0xFF, 0x2F, 0x00});
    const uint64_t length = sink.size - start;
    if (length > 0xFFFFFFFF) {
        why = "track " + std::to_string(index) + " is too long for a midi file";
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        sink.patch(start - 4 + i, static_cast<uint8_t>(length >> (24 - 8 * i)));
    }
    return true;
}

namespace {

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

std::string mebibytes(uint64_t n) {
    return std::to_string(n >> 20) + " MiB";
}

}  // namespace

void put_smf_head(smf_sink& sink, uint64_t tracks, uint32_t division, uint32_t tempo) {
    sink.put({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    sink.put_be(tracks, 2);
    sink.put_be(division, 2);
    sink.put({'M', 'T', 'r', 'k', 0, 0, 0, 11, 0, 0xFF, 0x51, 0x03});
    sink.put_be(tempo, 3);
    sink.put({0, 0xFF, 0x2F, 0x00});
}

void convert_to_smf(uint32_t tick_rate, const smf_writing& write, midi_conversion& result,
                    uint64_t size_guess) {
    uint32_t division = 0, tempo = 0;
    std::string timing_note;
    if (!midi_timing(tick_rate, division, tempo, timing_note, result.why)) return;
    // One pass stores into a scratch buffer of the guessed size while it counts; only a file
    // that outgrows it (or a guess too large to hold as scratch) is written a second time, at
    // its exact size. The scratch is left uninitialised: only the bytes written are read.
    const uint64_t room = size_guess <= max_smf_scratch ? size_guess : 0;
    std::unique_ptr<uint8_t[]> scratch;
    if (room > 0) scratch.reset(new (std::nothrow) uint8_t[static_cast<size_t>(room)]);
    smf_sink first{scratch.get(), scratch ? room : 0};
    change_tally tally;
    if (!write(first, tally, division, tempo, result.why)) return;
    if (first.size > max_midi_file_size) {
        result.why = "the midi file would be " + std::to_string(first.size) +
                     " bytes, more than the " + mebibytes(max_midi_file_size) + " allowed";
        return;
    }
    if (first.size <= first.room) {
        result.smf.assign(scratch.get(), scratch.get() + first.size);
    } else {
        scratch.reset();
        result.smf.resize(static_cast<size_t>(first.size));
        smf_sink out{result.smf.data(), first.size};
        change_tally again;
        std::string unused;
        const bool written = write(out, again, division, tempo, unused);
        assert(written && out.size == first.size);
        (void)written;
    }
    result.note = tally.describe(timing_note);
}
