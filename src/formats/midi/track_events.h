#pragma once

// The one reader of the track events of HMP and HMI songs: it walks one track's bytes and yields
// each event with its delta time, as stored. Each format finds its tracks (hmp/hmp_tracks.h,
// hmi/hmi_song.h) and reads them through it. The MIDI conversions, the songs' durations and the
// HMI song's end rule all read through it, so they agree on every byte. The two formats differ
// in three places only, chosen by the reader's `dialect`: the delta encoding, the HMI note-on's
// duration, and the sizes of the driver's FE events.
//
//   hmp_track_reader reader = track_events(song, from, end, i, event_dialect::hmp);
//   hmp_event e;
//   do {
//       if (!next_hmp_event(reader, e, why)) ...;  // a fault: the reason names track and byte
//   } while (e.kind != hmp_event_kind::end_of_track);

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which format's events a track holds.
enum class event_dialect { hmp, hmi };

enum class hmp_event_kind {
    channel,       // 8x to Ex: `status` (running status resolved) and 1 or 2 data bytes
    meta,          // FF: `type` and its payload
    sysex,         // F0 or F7 (`status`): its payload
    driver,        // FE: private to the original sound driver, its payload
    end_of_track,  // FF 2F: the track ends here, whatever else the chunk holds
};

struct hmp_event {
    uint64_t delta = 0;          // ticks since the previous event of the track, below 2^32
    bool delta_wrapped = false;  // the delta as stored is 2^32 or more: `delta` is its low 32 bits
    uint64_t offset = 0;         // song offset of the event's first byte (its status, if stored)
    hmp_event_kind kind = hmp_event_kind::channel;
    uint8_t status = 0;             // channel status, FF, F0, F7 or FE
    uint8_t type = 0;               // the meta type, for metas and the end of track
    bool running = false;           // a channel event whose status was not stored
    const uint8_t* data = nullptr;  // channel: the data bytes as stored, which may be 0x80 or
                                    // more; others: the payload after the length (HMI driver
                                    // events: the bytes after FE and its type)
    uint64_t size = 0;              // of `data`
    uint64_t duration = 0;          // an HMI note-on: ticks until its note ends, below 2^32
};

// Where one track's reading stands. Made by hmp_track_events; the song must outlive it.
struct hmp_track_reader {
    const uint8_t* song = nullptr;
    uint64_t pos = 0;     // song offset of the next byte to read
    uint64_t end = 0;     // song offset one past the chunk
    uint32_t index = 0;   // the track's index, for reasons
    uint8_t running = 0;  // the status that a data byte in status position repeats, or 0
    event_dialect dialect = event_dialect::hmp;
    // The last fault was the track running into `end`: more bytes after it might complete it.
    bool cut_off = false;
    // The song offset of `song`'s first byte, added to the places that reasons name, for a
    // reader over a window of the song's bytes rather than the whole song.
    uint64_t origin = 0;
};

// A reader of track `index`, whose events lie in [from, end) of `song`, in `dialect`.
hmp_track_reader track_events(const uint8_t* song, uint64_t from, uint64_t end, uint32_t index,
                              event_dialect dialect);

// Reads the next event of the track into `e`. False, with a reason such as "track 3 has an event
// cut off at byte 900 of the song", on a delta with a group at bit 32 or above, an event or
// length cut off by the chunk's end, running status with no status before it, a status byte of
// F1 to FD, or a chunk that ends without an end-of-track event. Not to be called again after the
// end of track.
//
// Delta times are the HMP's (7-bit groups, least significant first, the last byte with bit 7
// set), of any number of bytes as WildMIDI reads them: real songs use at most 3, and a value of
// 2^32 or more keeps its low 32 bits there. Channel events take their data bytes by count from the
// status (2, or 1 for Cx and Dx), whatever their values. Meta, sysex and driver lengths are read as
// the Standard MIDI File's variable-length quantity, of any number of bytes: real songs hold no
// such events but the end of track, and FF 2F 00 settles it (0 stored as 00 is this reading, not
// the delta encoding, which would store 80); WildMIDI reads them the same way. System events end
// running status.
//
// HMI tracks (dialect hmi) differ: deltas and note-on durations are the Standard MIDI File's
// variable-length numbers, refused when 2^32 or more; a note-on (9x) carries key, velocity and
// its duration; and FE events have sizes fixed by their type byte, as the sound driver reads
// them, FE and type included: FE 10 is 9 bytes plus its byte 4; FE 12, FE 14 and FE 16 are 4;
// FE 11 and FE 15 are 8; FE 13 (a track's loop end) is 12. Any other FE is refused with its
// type named: nothing after it can be read. A driver event leaves running status as it was
// (WildMIDI plays a channel event after one without its status as with it).
bool next_hmp_event(hmp_track_reader& reader, hmp_event& e, std::string& why);
