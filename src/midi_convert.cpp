#include "midi_convert.h"

#include <cstdio>
#include <iterator>

#include "hmp_header.h"

namespace {

// The largest delta a Standard MIDI File can hold: four 7-bit groups.
constexpr uint64_t max_smf_delta = 0x0FFFFFFF;

using bytes = std::vector<uint8_t>;

void put_vlq(bytes& out, uint32_t value) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void put_be(bytes& out, uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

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

// One HMP track being turned into the events of one SMF track.
struct track_state {
    const uint8_t* song;
    uint64_t pos;          // song offset of the next byte to read
    uint64_t end;          // song offset one past the chunk
    uint32_t index;        // the track's index, for messages
    uint64_t pending = 0;  // ticks since the last event written
    uint8_t running = 0;   // the status that a data byte in status position repeats, or 0
    bytes out;
    std::string why;

    bool fail(const std::string& what, uint64_t at) {
        why = "track " + std::to_string(index) + " " + what + " at byte " + std::to_string(at) +
              " of the song";
        return false;
    }
};

bool read_hmp_delta(track_state& t, uint64_t& ticks) {
    const uint64_t start = t.pos;
    ticks = 0;
    for (int i = 0; i < 4; ++i) {
        if (t.pos >= t.end) return t.fail("is cut off in a delta time", start);
        uint8_t b = t.song[t.pos++];
        ticks |= uint64_t(b & 0x7F) << (7 * i);
        if (b & 0x80) return true;
    }
    return t.fail("has a delta time longer than 4 bytes", start);
}

// Meta, sysex and driver event lengths are read as the Standard MIDI File's variable-length
// quantity. Readers disagree here and real songs hold no such events but the end of track, and
// that one, FF 2F 00, settles it: a length of 0 stored as 00 is this reading (or a plain byte,
// which agrees with it below 128), not the HMP delta encoding, which would store 0 as 80. The
// HMP player WildMIDI reads them the same way.
bool read_length(track_state& t, uint64_t event_start, uint64_t& length) {
    length = 0;
    for (int i = 0; i < 4; ++i) {
        if (t.pos >= t.end) return t.fail("has an event cut off", event_start);
        uint8_t b = t.song[t.pos++];
        length = (length << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            if (length > t.end - t.pos) return t.fail("has an event cut off", event_start);
            return true;
        }
    }
    return t.fail("has an event length longer than 4 bytes", event_start);
}

// Writes the delta owed since the last written event, and resets it.
bool put_delta(track_state& t, uint64_t event_start) {
    if (t.pending > max_smf_delta) {
        return t.fail("has more time between events than a midi file can hold", event_start);
    }
    put_vlq(t.out, static_cast<uint32_t>(t.pending));
    t.pending = 0;
    return true;
}

bool put_marker(track_state& t, uint64_t event_start, const std::string& text) {
    if (!put_delta(t, event_start)) return false;
    t.out.insert(t.out.end(), {0xFF, 0x06});
    put_vlq(t.out, static_cast<uint32_t>(text.size()));
    t.out.insert(t.out.end(), text.begin(), text.end());
    return true;
}

bool convert_channel_event(track_state& t, uint64_t event_start, uint8_t status) {
    const uint8_t kind = status >> 4;
    const uint64_t size = (kind == 0xC || kind == 0xD) ? 1 : 2;
    if (t.end - t.pos < size) return t.fail("has an event cut off", event_start);
    const uint8_t* data = t.song + t.pos;
    t.pos += size;
    t.running = status;
    if (kind == 0xB && data[0] < 0x80) {
        // Values of 0x80 and more occur on 110 and 111; the markers carry no value, so they
        // never reach the file. The other HMI commands carry no sound and are dropped.
        if (data[0] == 110) return put_marker(t, event_start, "loopStart");
        if (data[0] == 111) return put_marker(t, event_start, "loopEnd");
        if (is_hmi_controller(data[0])) return true;
    }
    // A data byte of 0x80 or more is a status byte to any MIDI reader; masking it would turn,
    // say, velocity 0x80 into a note-off. No player agrees on what it means, so refuse.
    for (uint64_t i = 0; i < size; ++i) {
        if (data[i] >= 0x80) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", data[i]);
            return t.fail(std::string("has a data byte ") + hex, event_start);
        }
    }
    if (!put_delta(t, event_start)) return false;
    t.out.push_back(status);
    t.out.insert(t.out.end(), data, data + size);
    return true;
}

// Converts one chunk's events; true once its end-of-track event is written.
bool convert_track(track_state& t) {
    while (t.pos < t.end) {
        uint64_t delta;
        if (!read_hmp_delta(t, delta)) return false;
        t.pending += delta;  // at most 2^28 per byte of input: no overflow
        const uint64_t event_start = t.pos;
        if (t.pos >= t.end) return t.fail("has an event cut off", event_start);
        uint8_t status = t.song[t.pos];
        if (status < 0x80) {
            // Running status: the data bytes of another event like the previous one.
            if (t.running == 0) return t.fail("has a data byte without a status", event_start);
            if (!convert_channel_event(t, event_start, t.running)) return false;
            continue;
        }
        ++t.pos;
        if (status < 0xF0) {
            if (!convert_channel_event(t, event_start, status)) return false;
            continue;
        }
        // System events end running status, as in a Standard MIDI File.
        t.running = 0;
        if (status == 0xFF) {
            if (t.pos >= t.end) return t.fail("has an event cut off", event_start);
            const uint8_t type = t.song[t.pos++];
            uint64_t length;
            if (!read_length(t, event_start, length)) return false;
            const uint8_t* data = t.song + t.pos;
            t.pos += length;
            if (type == 0x2F) {
                // Players end the track here, whatever else the chunk holds.
                if (!put_delta(t, event_start)) return false;
                t.out.insert(t.out.end(), {0xFF, 0x2F, 0x00});
                return true;
            }
            // HMP timing comes from the tick rate alone: players ignore tempo metas in an HMP,
            // and copying one would change the file's timing.
            if (type == 0x51) continue;
            if (!put_delta(t, event_start)) return false;
            t.out.insert(t.out.end(), {0xFF, type});
            put_vlq(t.out, static_cast<uint32_t>(length));
            t.out.insert(t.out.end(), data, data + length);
        } else if (status == 0xF0 || status == 0xF7) {
            uint64_t length;
            if (!read_length(t, event_start, length)) return false;
            if (!put_delta(t, event_start)) return false;
            t.out.push_back(status);
            put_vlq(t.out, static_cast<uint32_t>(length));
            t.out.insert(t.out.end(), t.song + t.pos, t.song + t.pos + length);
            t.pos += length;
        } else if (status == 0xFE) {
            // Driver events carry no music. Their layout is documented nowhere and no real song
            // seen holds one (WildMIDI refuses them); they are read as the other system events
            // that carry data are, FE then a length then that many bytes, and dropped.
            uint64_t length;
            if (!read_length(t, event_start, length)) return false;
            t.pos += length;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", status);
            return t.fail(std::string("has an unknown event ") + hex, event_start);
        }
    }
    return t.fail("has no end-of-track event", t.end);
}

}  // namespace

bool convert_hmp_to_midi(const uint8_t* song, size_t size, std::vector<uint8_t>& smf,
                         std::string& why) {
    smf.clear();
    const byte_reader read = memory_reader(song, size);
    hmp_header header;
    if (!read_hmp_header(read, header, why)) return false;
    if (header.tick_rate == 0) {
        why = "tick rate 0";
        return false;
    }
    // Division is 15 bits; the top bit would make it a SMPTE frame rate.
    if (header.tick_rate > 0x7FFF) {
        why = "tick rate " + std::to_string(header.tick_rate) + " above 32767";
        return false;
    }
    std::vector<hmp_chunk> chunks;
    if (!walk_hmp_chunks(read, header, chunks, why)) return false;

    bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    put_be(out, static_cast<uint32_t>(chunks.size() + 1), 2);
    put_be(out, header.tick_rate, 2);
    // One quarter note a second: with division R, a tick lasts 1/R s.
    const uint8_t tempo_track[] = {'M',  'T',  'r',  'k',  0,    0, 0,    11,   0,   0xFF,
                                   0x51, 0x03, 0x0F, 0x42, 0x40, 0, 0xFF, 0x2F, 0x00};
    out.insert(out.end(), std::begin(tempo_track), std::end(tempo_track));

    for (uint32_t i = 0; i < chunks.size(); ++i) {
        track_state t;
        t.song = song;
        t.pos = chunks[i].offset + hmp_chunk_header_size;
        t.end = chunks[i].offset + chunks[i].length;
        t.index = i;
        if (!convert_track(t)) {
            why = t.why;
            return false;
        }
        if (t.out.size() > 0xFFFFFFFF) {
            why = "track " + std::to_string(i) + " is too long for a midi file";
            return false;
        }
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, static_cast<uint32_t>(t.out.size()), 4);
        out.insert(out.end(), t.out.begin(), t.out.end());
    }
    smf.swap(out);
    return true;
}
