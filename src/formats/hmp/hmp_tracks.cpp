#include "formats/hmp/hmp_tracks.h"

#include <cstddef>
#if defined(__SSE2__) && defined(__x86_64__)
#define HMP_FOUR_EVENTS_AT_ONCE 1
#include <emmintrin.h>
#endif

bool read_hmp_tracks(const uint8_t* song, size_t size, hmp_song_tracks& tracks, std::string& why) {
    const byte_reader read = memory_reader(song, size);
    if (!read_hmp_header(read, tracks.header, why) ||
        !walk_hmp_chunks(read, tracks.header, tracks.chunks, why)) {
        return false;
    }
    if (tracks.header.tick_rate == 0) {
        why = "tick rate 0";
        return false;
    }
    return true;
}

hmp_track_reader hmp_track_events(const uint8_t* song, const hmp_chunk& chunk, uint32_t index) {
    return track_events(song, chunk.offset + hmp_chunk_header_size, chunk.offset + chunk.length,
                        index, event_dialect::hmp);
}

namespace {

#ifdef HMP_FOUR_EVENTS_AT_ONCE
// Which of the four events of four bytes that `events`, 16 bytes of a track, would hold are such
// events: a one-byte delta and a channel event with two data bytes (no program change or channel
// pressure). Read as a little-endian word, each has the delta's top bit, and a status of 0x80
// to 0xBF or 0xE0 to 0xEF. Bit i for event i.
unsigned four_byte_events(__m128i events) {
    const __m128i notes =
        _mm_cmpeq_epi32(_mm_and_si128(events, _mm_set1_epi32(0xC080)), _mm_set1_epi32(0x8080));
    const __m128i bends =
        _mm_cmpeq_epi32(_mm_and_si128(events, _mm_set1_epi32(0xF080)), _mm_set1_epi32(0xE080));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(notes, bends))));
}

// The sum of the deltas of the first `n` events of four bytes in `events`, in each half.
__m128i four_byte_deltas(__m128i events, unsigned n) {
    const __m128i lead =
        _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int>(n)), _mm_set_epi32(3, 2, 1, 0));
    return _mm_sad_epu8(_mm_and_si128(events, _mm_and_si128(lead, _mm_set1_epi32(0x7F))),
                        _mm_setzero_si128());
}
#endif

// The ticks to a track's end, for the tracks real songs hold: deltas of up to four bytes,
// channel events with their status stored, and FF 2F 00. Anything else (running status, longer
// deltas, metas, sysex, driver events, a fault) is left to the reader, which reads every event
// kind: false then. Where it answers, it answers as the reader would, in a fraction of the time
// (--json times every song it lists).
bool plain_track_ticks(const uint8_t* song, const hmp_chunk& chunk, uint64_t& ticks) {
    const uint8_t* p = song + chunk.offset + hmp_chunk_header_size;
    const uint8_t* const end = song + chunk.offset + chunk.length;
    uint64_t total = 0;
    for (;;) {
#ifdef HMP_FOUR_EVENTS_AT_ONCE
        // Most events are a one-byte delta and a note or controller: four bytes each, taken
        // four at a time. Walking event by event waits at each for the load that tells where
        // the next begins; here the next four are loaded while these are checked.
        if (end - p >= 16) {
            __m128i sums = _mm_setzero_si128();
            __m128i events = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            unsigned plain = four_byte_events(events);
            while (plain == 0xF) {
                sums = _mm_add_epi64(sums, four_byte_deltas(events, 4));
                p += 16;
                if (end - p < 16) break;
                events = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                plain = four_byte_events(events);
            }
            if (plain != 0xF) {  // the events before the first of another kind
                const unsigned leading = static_cast<unsigned>(__builtin_ctz(~plain));
                sums = _mm_add_epi64(sums, four_byte_deltas(events, leading));
                p += size_t{4} * leading;
            }
            total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                     static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        }
#endif
        // The other events of a one-byte delta and a channel event, while the longest fits.
        if (end - p >= 4) {
            const uint8_t first = p[0];
            const uint8_t status = p[1];
            if ((first & 0x80) && uint8_t(status - 0x80) < 0x70) {
                total += first & 0x7Fu;
                p += (status & 0xE0) == 0xC0 ? 3 : 4;  // program change and channel pressure: one
                continue;
            }
        }
        if (p >= end) return false;
        uint32_t delta = 0;
        int shift = 0;
        for (;;) {
            if (p == end || shift == 28) return false;
            const uint8_t b = *p++;
            delta |= uint32_t{b & 0x7Fu} << shift;
            shift += 7;
            if (b & 0x80) break;
        }
        total += delta;
        if (p == end) return false;
        const uint8_t status = *p++;
        if (status >= 0x80 && status < 0xF0) {
            const ptrdiff_t data = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
            if (end - p < data) return false;
            p += data;
            continue;
        }
        if (status == 0xFF && end - p >= 2 && p[0] == 0x2F && p[1] == 0x00) {
            ticks = total;
            return true;
        }
        return false;
    }
}

}  // namespace

bool hmp_song_duration(const uint8_t* song, size_t size, double& seconds, std::string& why) {
    hmp_song_tracks tracks;
    if (!read_hmp_tracks(song, size, tracks, why)) return false;
    uint64_t last = 0;
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) {
        uint64_t ticks = 0;  // below 2^32 per byte of input: no overflow
        if (!plain_track_ticks(song, tracks.chunks[i], ticks)) {
            hmp_track_reader reader = hmp_track_events(song, tracks.chunks[i], i);
            ticks = 0;
            hmp_event e;
            do {
                if (!next_hmp_event(reader, e, why)) return false;
                ticks += e.delta;
            } while (e.kind != hmp_event_kind::end_of_track);
        }
        if (ticks > last) last = ticks;
    }
    seconds = double(last) / tracks.header.tick_rate;
    return true;
}
