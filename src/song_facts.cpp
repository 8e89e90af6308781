#include "song_facts.h"

#include <vector>

#include "hmp_header.h"
#include "midi_convert.h"

namespace {

uint32_t read_be(const uint8_t* p, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | p[i];
    return value;
}

// A Standard MIDI File variable-length quantity at p[i], below end; false when cut off.
bool read_vlq(const std::vector<uint8_t>& smf, size_t& i, size_t end, uint64_t& value) {
    value = 0;
    for (int n = 0; n < 4 && i < end; ++n) {
        const uint8_t b = smf[i++];
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// The ticks of one track chunk of a file written by convert_hmp_to_midi, up to its end of
// track: every channel event there carries its status, so no running status is needed.
bool track_ticks(const std::vector<uint8_t>& smf, size_t i, size_t end, uint64_t& ticks) {
    ticks = 0;
    while (i < end) {
        uint64_t delta = 0;
        if (!read_vlq(smf, i, end, delta) || i >= end) return false;
        ticks += delta;
        const uint8_t status = smf[i++];
        uint64_t length = 0;
        if (status == 0xFF) {
            if (i >= end) return false;
            const uint8_t type = smf[i++];
            if (!read_vlq(smf, i, end, length)) return false;
            if (type == 0x2F) return true;
        } else if (status == 0xF0 || status == 0xF7) {
            if (!read_vlq(smf, i, end, length)) return false;
        } else {
            const uint8_t kind = status >> 4;
            length = (kind == 0xC || kind == 0xD) ? 1 : 2;
        }
        if (length > end - i) return false;
        i += static_cast<size_t>(length);
    }
    return false;
}

}  // namespace

std::optional<double> song_duration_seconds(const uint8_t* song, size_t size) {
    // The conversion is the one timing of the events: reading its result keeps the two equal.
    std::vector<uint8_t> smf;
    std::string why;
    if (!convert_hmp_to_midi(song, size, smf, why) || smf.size() < 14) return std::nullopt;
    const uint32_t division = read_be(smf.data() + 12, 2);
    if (division == 0) return std::nullopt;
    uint64_t longest = 0;
    for (size_t i = 14; i + 8 <= smf.size();) {
        const size_t length = read_be(smf.data() + i + 4, 4);
        const size_t begin = i + 8;
        if (length > smf.size() - begin) return std::nullopt;
        uint64_t ticks = 0;
        if (!track_ticks(smf, begin, begin + length, ticks)) return std::nullopt;
        if (ticks > longest) longest = ticks;
        i = begin + length;
    }
    return static_cast<double>(longest) / division;
}

song_facts describe_song(const uint8_t* song, size_t size) {
    song_facts facts;
    hmp_header header;
    std::string why;
    const bool known = read_hmp_header(memory_reader(song, size), header, why);
    // A header refused only for its track count still has a known layout and tick rate.
    if (header.variant != hmp_variant::unknown) {
        facts.variant = header.variant == hmp_variant::old_layout ? "old" : "new";
        facts.ticks_per_second = header.tick_rate;
    }
    if (known) facts.duration_seconds = song_duration_seconds(song, size);
    return facts;
}
