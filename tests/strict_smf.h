#pragma once

// A small strict reader of Standard MIDI Files, independent of the converter: the tests and the
// fuzz target hold every file the converter writes against it. Header-only, standard library
// only.
//
// It refuses what any strict reader may refuse: a header other than MThd of length 6, format 0
// with more than one track, a division of 0 or a SMPTE division, a track count that is not the
// number of MTrk chunks, bytes after the last chunk, running status, a data byte of 0x80 or
// more, a status of F1 to F6 or F8 to FE, a delta or length of more than 4 bytes, a meta type of
// 0x80 or more, a meta of a fixed layout (sequence number, channel prefix, port, end of track,
// tempo, SMPTE offset, time and key signature) with another length or a value out of range, a
// sysex or escape holding a byte of 0x80 or more other than a closing F7, a track whose last
// event is not FF 2F 00 or with anything after it, and any length that runs past its chunk.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct smf_event {
    uint64_t time;  // ticks from the start of the track
    std::vector<uint8_t>
        data;  // channel: status and data; meta: FF, type, data; sysex: F0/F7, data
    bool operator==(const smf_event& o) const { return time == o.time && data == o.data; }
};

inline std::ostream& operator<<(std::ostream& os, const smf_event& e) {
    os << "@" << e.time << ":";
    for (uint8_t b : e.data) os << " " << std::hex << int(b) << std::dec;
    return os;
}

struct smf_file {
    uint16_t format = 0, division = 0;
    std::vector<std::vector<smf_event>> tracks;  // the end-of-track events left out
    std::vector<uint64_t> track_ends;            // the time of each track's FF 2F 00
};

// The length a meta of a fixed layout must have, or -1 for any.
inline int smf_meta_length(uint8_t type) {
    switch (type) {
        case 0x20:
        case 0x21:
            return 1;
        case 0x2F:
            return 0;
        case 0x51:
            return 3;
        case 0x54:
            return 5;
        case 0x58:
            return 4;
        case 0x59:
            return 2;
        default:
            return -1;
    }
}

inline bool parse_smf(const std::vector<uint8_t>& b, smf_file& f, std::string& why) {
    f = smf_file{};
    size_t p = 0;
    auto fail = [&](const std::string& what) {
        why = what + " at byte " + std::to_string(p);
        return false;
    };
    auto need = [&](size_t n) { return b.size() - p >= n; };
    auto be = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | b[p++];
        return v;
    };
    auto vlq = [&](size_t end, uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p >= end) return false;
            const uint8_t c = b[p++];
            v = v << 7 | (c & 0x7F);
            if (!(c & 0x80)) return true;
        }
        return false;
    };
    if (!need(14) || std::string(b.begin(), b.begin() + 4) != "MThd") return fail("no MThd");
    p = 4;
    if (be(4) != 6) return fail("header length");
    f.format = static_cast<uint16_t>(be(2));
    const uint32_t count = be(2);
    f.division = static_cast<uint16_t>(be(2));
    if (f.format > 2 || (f.format == 0 && count != 1)) return fail("format");
    if (f.division == 0 || (f.division & 0x8000)) return fail("division");
    for (uint32_t t = 0; t < count; ++t) {
        if (!need(8) || std::string(b.begin() + p, b.begin() + p + 4) != "MTrk") {
            return fail("no MTrk " + std::to_string(t));
        }
        p += 4;
        const uint32_t length = be(4);
        if (!need(length)) return fail("track runs past the end");
        const size_t end = p + length;
        std::vector<smf_event> events;
        uint64_t time = 0;
        bool ended = false;
        while (p < end) {
            if (ended) return fail("bytes after FF 2F 00");
            uint32_t delta;
            if (!vlq(end, delta)) return fail("bad delta");
            time += delta;
            if (p >= end) return fail("cut off");
            const uint8_t status = b[p++];
            if (status < 0x80) return fail("running status");
            smf_event e{time, {status}};
            if (status < 0xF0) {
                const size_t n = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
                if (end - p < n) return fail("cut off");
                for (size_t i = 0; i < n; ++i) {
                    if (b[p] >= 0x80) return fail("data byte of 0x80 or more");
                    e.data.push_back(b[p++]);
                }
            } else {
                if (status == 0xFF) {
                    if (p >= end) return fail("cut off");
                    if (b[p] >= 0x80) return fail("meta type of 0x80 or more");
                    e.data.push_back(b[p++]);
                } else if (status != 0xF0 && status != 0xF7) {
                    return fail("unknown event");
                }
                uint32_t n;
                if (!vlq(end, n) || end - p < n) return fail("bad length");
                const uint8_t* data = b.data() + p;
                e.data.insert(e.data.end(), data, data + n);
                p += n;
                if (status == 0xFF) {
                    const uint8_t type = e.data[1];
                    const int fixed = smf_meta_length(type);
                    if (fixed >= 0 && n != uint32_t(fixed)) return fail("meta length");
                    if (type == 0x00 && n != 0 && n != 2) return fail("meta length");
                    if (type == 0x20 && data[0] > 15) return fail("channel prefix");
                    if (type == 0x59 && ((data[0] > 7 && data[0] < 0xF9) || data[1] > 1)) {
                        return fail("key signature");
                    }
                    if (type == 0x2F) {
                        ended = true;
                        f.track_ends.push_back(time);
                        continue;
                    }
                } else {
                    for (uint32_t i = 0; i < n; ++i) {
                        if (data[i] >= 0x80 && !(i + 1 == n && data[i] == 0xF7)) {
                            return fail("sysex byte of 0x80 or more");
                        }
                    }
                }
            }
            events.push_back(e);
        }
        if (!ended) return fail("no FF 2F 00 in track " + std::to_string(t));
        f.tracks.push_back(events);
    }
    if (p != b.size()) return fail("bytes after the last track");
    return true;
}
