/*
 * Converts between a Standard MIDI File and a flat list of events at absolute ticks. Reading walks
 * the chunks, lets read_track append each track's events to the shared timeline, then sorts them
 * all together; writing turns the ticks back into deltas within a single track. Each event keeps
 * its bytes in file form, so writing copies them unchanged. A read that fails may leave the
 * timeline partly filled.
 */
#include "audio/midi_timeline.h"

#include <algorithm>
#include <cstring>

#include "formats/hmp/midi_convert.h"

namespace {

uint32_t read_be(const uint8_t* p, int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value = value << 8 | p[i];
    return value;
}

// A variable-length quantity at `at` of [p, end); false when cut off or longer than 4 bytes.
bool read_vlq(const uint8_t* p, size_t end, size_t& at, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const uint8_t byte = p[at++];
        // Seven bits a byte, the high ones first: 0x81 0x48 gives 1 * 128 + 72 = 200. Four bytes
        // reach at most 0x0FFFFFFF.
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

void put_vlq(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[max_smf_quantity_bytes];
    out.insert(out.end(), bytes, bytes + smf_quantity(value, bytes));
}

void put_be(std::vector<uint8_t>& out, uint32_t value, int n) {
    // The lowest `n` bytes, the high one first: 480 in two bytes is 0x01 0xE0.
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Holds for channel statuses only: program change and channel pressure carry one data byte, the
// others two.
int data_bytes(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Reads the track in [p + at, p + end) into `timeline`.
bool read_track(const uint8_t* p, size_t at, size_t end, uint32_t track, midi_timeline& timeline,
                bool& tempo_seen) {
    uint64_t tick = 0;
    uint8_t running = 0;
    while (at < end) {
        uint32_t delta = 0;
        // A delta with no event after it counts as cut off.
        if (!read_vlq(p, end, at, delta) || at >= end) return false;
        tick += delta;
        timed_event event;
        event.tick = tick;
        event.track = track;
        // Where the status byte lies, so that a meta or sysex can be copied whole with its type
        // and length.
        const size_t start = at;
        uint8_t status = p[at];
        if (status < 0x80) {
            if (running == 0) return false;
            // The byte just read is already data, so `at` stays on it. After 90 3C 40, the bytes
            // 3E 40 are kept as 90 3E 40.
            status = running;
        } else {
            ++at;
        }
        if (status < 0xF0) {
            running = status;
            const int n = data_bytes(status);
            // Compared as what is left, since `at` never passes `end`; adding to `at` instead
            // could overflow.
            if (end - at < static_cast<size_t>(n)) return false;
            event.bytes.push_back(status);
            event.bytes.insert(event.bytes.end(), p + at, p + at + n);
            at += static_cast<size_t>(n);
        } else if (status == 0xFF || status == 0xF0 || status == 0xF7) {
            if (status == 0xFF) {
                if (at >= end) return false;
                ++at;  // the meta's type
            }
            uint32_t length = 0;
            if (!read_vlq(p, end, at, length) || end - at < length) return false;
            at += length;
            event.bytes.assign(p + start, p + at);
            if (status == 0xFF && event.bytes[1] == 0x2F) {
                // The latest end among the tracks wins. What follows the end-of-track in the chunk
                // is not read.
                timeline.end_tick = std::max(timeline.end_tick, tick);
                return true;
            }
            // The first in file order, since `tempo_seen` is shared by all tracks and the sort
            // comes later. The data 07 A1 20 is 500000. The meta is also kept as an event, as
            // later tempo metas are.
            if (status == 0xFF && event.bytes[1] == 0x51 && length == 3 && !tempo_seen) {
                timeline.tempo = read_be(p + at - 3, 3);
                tempo_seen = true;
            }
        } else {
            return false;  // no status a file may hold between events
        }
        timeline.events.push_back(std::move(event));
    }
    // A track without an end-of-track meta is accepted and ends at its last event.
    timeline.end_tick = std::max(timeline.end_tick, tick);
    return true;
}

}  // namespace

bool read_midi_timeline(const uint8_t* data, size_t size, midi_timeline& timeline) {
    timeline = midi_timeline{};
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0 || read_be(data + 4, 4) < 6) return false;
    const uint32_t header_length = read_be(data + 4, 4);
    const uint32_t division = read_be(data + 12, 2);
    // The high bit marks SMPTE timing, and a division of 0 would give ticks no length. A header
    // longer than 6 bytes is accepted and its extra bytes skipped.
    if ((division & 0x8000) != 0 || division == 0 || size - 8 < header_length) return false;
    timeline.division = static_cast<uint16_t>(division);
    size_t at = 8 + size_t{header_length};
    uint32_t track = 0;
    bool tempo_seen = false;
    // `at` never exceeds `size`, thanks to the checks on the header's and each chunk's length, so
    // the subtraction cannot wrap. Fewer than 8 bytes left at the end are ignored.
    while (size - at >= 8) {
        const uint32_t length = read_be(data + at + 4, 4);
        const bool is_track = std::memcmp(data + at, "MTrk", 4) == 0;
        at += 8;
        if (size - at < length) return false;
        // Chunks of other types are stepped over and take no track number.
        if (is_track && !read_track(data, at, at + length, track++, timeline, tempo_seen)) {
            return false;
        }
        at += length;
    }
    // Stable: the order within a tick is track by track, each in its own order.
    std::stable_sort(timeline.events.begin(), timeline.events.end(),
                     [](const timed_event& a, const timed_event& b) {
                         return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
                     });
    return true;
}

std::vector<uint8_t> write_midi_timeline(const midi_timeline& timeline) {
    std::vector<uint8_t> body;
    uint64_t tick = 0;
    const auto put_delta = [&](uint64_t at) {
        // The events must be in tick order: a tick below the previous one would wrap to a huge
        // gap.
        uint64_t delta = at - tick;
        // A gap beyond what one delta holds is carried by empty text metas.
        while (delta > 0x0FFFFFFF) {
            // A gap of 0x10000000 becomes one filler after 0x0FFFFFFF ticks and a last delta of 1.
            put_vlq(body, 0x0FFFFFFF);
            body.insert(body.end(), {0xFF, 0x01, 0x00});
            delta -= 0x0FFFFFFF;
        }
        put_vlq(body, static_cast<uint32_t>(delta));
        tick = at;
    };
    for (const timed_event& event : timeline.events) {
        put_delta(event.tick);
        body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    // The end never comes before the last event: with that at 6200 and `end_tick` at 5000, the
    // track ends at 6200.
    put_delta(std::max(tick, timeline.end_tick));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});

    // A header of 6 bytes: format 0, one track. The body is built first because the track's length
    // stands ahead of it.
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    put_be(file, timeline.division, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put_be(file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

double seconds_per_tick(const midi_timeline& timeline) {
    // At 500000 microseconds and 480 ticks a quarter note, a tick lasts about 0.00104 seconds.
    // Tempo changes after the first have no effect here.
    return timeline.division == 0 ? 0 : timeline.tempo / (1e6 * timeline.division);
}

bool is_meta_text(const timed_event& event, uint8_t type, const char* text) {
    const size_t n = std::strlen(text);
    // The size is compared first, so the bytes read after it exist; "loopStart" needs 3 + 9 = 12.
    const std::vector<uint8_t>& b = event.bytes;
    // FF, type, a one-byte length (texts this short need no more), the text.
    return b.size() == 3 + n && b[0] == 0xFF && b[1] == type && b[2] == n &&
           std::memcmp(b.data() + 3, text, n) == 0;
}

bool is_note_on(const timed_event& event) {
    const std::vector<uint8_t>& b = event.bytes;
    // A note-on of velocity 0 is a note-off by MIDI convention.
    return b.size() == 3 && (b[0] & 0xF0) == 0x90 && b[2] > 0;
}
