#include "formats/midi/track_events.h"

#include <cstddef>
#include <cstdio>

namespace {

bool fail(const hmp_track_reader& r, std::string& why, const std::string& what, uint64_t at) {
    why = "track " + std::to_string(r.index) + " " + what + " at byte " +
          std::to_string(r.origin + at) + " of the song";
    return false;
}

std::string hex_byte(uint8_t b) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", b);
    return hex;
}

// A fault where the track runs into the end of the bytes it was given.
bool cut_off(hmp_track_reader& r, std::string& why, const std::string& what, uint64_t at) {
    r.cut_off = true;
    return fail(r, why, what, at);
}

// The Standard MIDI File's variable-length number of the HMI: 7-bit groups, most significant
// first, bit 7 set on every byte but the last. Exact, so refused from 2^32 on.
bool read_smf_number(hmp_track_reader& r, uint64_t& value, const char* what, std::string& why) {
    const uint64_t start = r.pos;
    value = 0;
    for (;;) {
        if (r.pos >= r.end) return cut_off(r, why, std::string("is cut off in a ") + what, start);
        const uint8_t b = r.song[r.pos++];
        value = (value << 7) | (b & 0x7F);
        if (value > 0xFFFFFFFF)
            return fail(r, why, std::string("has a ") + what + " past 32 bits", start);
        if (!(b & 0x80)) return true;
    }
}

// Any number of groups, as WildMIDI reads them: it adds each group shifted into 32 bits, so a
// value of 2^32 or more keeps its low 32 bits. Groups at bit 32 and above have no defined
// reading there (the shift is past the width), so only zero ones are taken.
bool read_delta(hmp_track_reader& r, hmp_event& e, std::string& why) {
    if (r.dialect == event_dialect::hmi) return read_smf_number(r, e.delta, "delta time", why);
    const uint64_t start = r.pos;
    uint64_t ticks = 0;
    for (int shift = 0;; shift += 7) {
        if (r.pos >= r.end) return cut_off(r, why, "is cut off in a delta time", start);
        const uint8_t b = r.song[r.pos++];
        const uint64_t group = b & 0x7F;
        if (shift >= 32 && group != 0) {
            return fail(r, why, "has a delta time past 32 bits", start);
        }
        if (shift < 32) ticks |= group << shift;
        if (b & 0x80) break;
    }
    e.delta = ticks & 0xFFFFFFFF;
    e.delta_wrapped = ticks != e.delta;
    return true;
}

// A length, then that many bytes inside the chunk: the payload of a meta, sysex or driver event.
bool read_payload(hmp_track_reader& r, hmp_event& e, std::string& why) {
    // Of any number of bytes, as WildMIDI reads it; once past the chunk's end it only grows.
    uint64_t length = 0;
    for (;;) {
        if (r.pos >= r.end) return cut_off(r, why, "has an event cut off", e.offset);
        const uint8_t b = r.song[r.pos++];
        length = (length << 7) | (b & 0x7F);
        if (length > r.end - r.pos) return cut_off(r, why, "has an event cut off", e.offset);
        if (!(b & 0x80)) break;
    }
    e.data = r.song + r.pos;
    e.size = length;
    r.pos += length;
    return true;
}

// An HMI driver event: FE, its type, then bytes of a size fixed by the type.
bool read_hmi_driver_event(hmp_track_reader& r, hmp_event& e, std::string& why) {
    if (r.pos >= r.end) return cut_off(r, why, "has an event cut off", e.offset);
    e.type = r.song[r.pos];
    uint64_t size = 0;  // the whole event's, FE included
    switch (e.type) {
        case 0x10:
            if (r.end - e.offset < 5) return cut_off(r, why, "has an event cut off", e.offset);
            size = 9 + uint64_t{r.song[e.offset + 4]};
            break;
        case 0x12:
        case 0x14:
        case 0x16:
            size = 4;
            break;
        case 0x11:
        case 0x15:
            size = 8;
            break;
        case 0x13:  // a track's loop end
            size = 12;
            break;
        default:
            return fail(r, why,
                        "has an FE " + hex_byte(e.type).substr(2) + " event, of unknown size,",
                        e.offset);
    }
    if (r.end - e.offset < size) return cut_off(r, why, "has an event cut off", e.offset);
    e.kind = hmp_event_kind::driver;
    e.data = r.song + e.offset + 2;
    e.size = size - 2;
    r.pos = e.offset + size;
    return true;
}

}  // namespace

hmp_track_reader track_events(const uint8_t* song, uint64_t from, uint64_t end, uint32_t index,
                              event_dialect dialect) {
    hmp_track_reader r;
    r.song = song;
    r.pos = from;
    r.end = end;
    r.index = index;
    r.dialect = dialect;
    return r;
}

bool next_hmp_event(hmp_track_reader& r, hmp_event& e, std::string& why) {
    e = hmp_event{};
    r.cut_off = false;
    if (r.pos >= r.end) return cut_off(r, why, "has no end-of-track event", r.end);
    if (!read_delta(r, e, why)) return false;
    e.offset = r.pos;
    if (r.pos >= r.end) return cut_off(r, why, "has an event cut off", e.offset);
    uint8_t status = r.song[r.pos];
    if (status < 0x80) {
        // Running status: the data bytes of another event like the previous one.
        if (r.running == 0) return fail(r, why, "has a data byte without a status", e.offset);
        status = r.running;
        e.running = true;
    } else {
        ++r.pos;
    }
    e.status = status;
    if (status < 0xF0) {
        const uint64_t size = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
        if (r.end - r.pos < size) return cut_off(r, why, "has an event cut off", e.offset);
        e.kind = hmp_event_kind::channel;
        e.data = r.song + r.pos;
        e.size = size;
        r.pos += size;
        r.running = status;
        if (r.dialect == event_dialect::hmi && (status >> 4) == 0x9) {
            return read_smf_number(r, e.duration, "note duration", why);
        }
        return true;
    }
    // An HMI driver event leaves running status as it was, as WildMIDI reads HMI songs; every
    // other system event ends it.
    if (!(status == 0xFE && r.dialect == event_dialect::hmi)) r.running = 0;
    switch (status) {
        case 0xFF:
            if (r.pos >= r.end) return cut_off(r, why, "has an event cut off", e.offset);
            e.type = r.song[r.pos++];
            e.kind = e.type == 0x2F ? hmp_event_kind::end_of_track : hmp_event_kind::meta;
            return read_payload(r, e, why);
        case 0xF0:
        case 0xF7:
            e.kind = hmp_event_kind::sysex;
            return read_payload(r, e, why);
        case 0xFE:
            if (r.dialect == event_dialect::hmi) return read_hmi_driver_event(r, e, why);
            // The driver's layout is documented nowhere; it is read as the other system events
            // that carry data are: FE, a length, that many bytes.
            e.kind = hmp_event_kind::driver;
            return read_payload(r, e, why);
        default:
            return fail(r, why, "has an unknown event " + hex_byte(status), e.offset);
    }
}
