/*
 * Turns an HMP song into a Standard MIDI File in memory, for a mask of tracks or for those one
 * sound card plays. The chunks are read first; then convert_to_smf calls back into write_smf,
 * which finds the repeated loop, puts the head and converts the kept tracks in order. As
 * convert_to_smf may count the file before writing it, the callback must give the same output on
 * each run.
 */
#include "formats/hmp/midi_convert.h"

#include <new>

#include "formats/hmp/hmp_facts.h"
#include "formats/hmp/hmp_loops.h"
#include "formats/hmp/hmp_tracks.h"
#include "formats/hmp/sound_devices.h"

namespace {

// Tests status and data but not the kind, so call it only for an event known to be a channel
// event.
bool is_loop_control(const hmp_event& e) {
    return (e.status >> 4) == 0xB &&
           (e.data[0] == hmp_loop_start_controller || e.data[0] == hmp_loop_end_controller);
}

// Writes one track chunk: MTrk, its length, its events, the loop the driver repeats as its
// markers (`marked`, if any). False, with the reason, at a fault.
bool convert_track(const uint8_t* song, const hmp_chunk& chunk, uint32_t index,
                   const hmp_loop* marked, smf_sink& sink, change_tally& tally, std::string& why) {
    const uint64_t start = open_track(sink);
    track_writer w{sink, tally, index};
    hmp_track_reader reader = hmp_track_events(song, chunk, index);
    hmp_event e;
    for (;;) {
        if (!next_hmp_event(reader, e, why)) return false;
        // Added before the event is looked at, so that a dropped one leaves its ticks to the next
        // one written: a driver event at delta 10, then a note at delta 5, gives the note 15.
        w.pending += e.delta;  // below 2^32 per byte of input: no overflow
        if (e.delta_wrapped) w.note(wrapped_delta, e.offset);
        // Tested outside the switch, where a break leaves the loop. The end's own delta is already
        // in `pending`, so close_track still has the time before it.
        if (e.kind == hmp_event_kind::end_of_track) break;
        switch (e.kind) {
            case hmp_event_kind::channel:
                // Offsets count from the start of the song, so they single out the chosen loop's
                // 110 and 111 even when these stand in different tracks.
                if (!is_loop_control(e)) {
                    convert_channel_event(w, e);
                } else if (marked && e.offset == marked->start_at) {
                    w.put_marker(e.offset, "loopStart");
                } else if (marked && e.offset == marked->end_at) {
                    w.put_marker(e.offset, "loopEnd");
                }  // the controllers of other loops: dropped, their time kept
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

bool write_smf(const uint8_t* song, const hmp_song_tracks& tracks, uint32_t division,
               uint32_t tempo, uint32_t kept_tracks, smf_sink& sink, change_tally& tally,
               std::string& why) {
    const auto kept = [kept_tracks](uint32_t i) { return (kept_tracks >> i & 1) != 0; };
    uint64_t written = 0;
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) written += kept(i) ? 1 : 0;
    std::optional<hmp_loop> loop;
    // Sought before any track is converted, because the 111 may lie in a lower track than its 110.
    if (!find_repeated_hmp_loop(song, tracks, kept_tracks, loop, why)) return false;
    const hmp_loop* marked = loop ? &*loop : nullptr;
    // The head states the track count, so it had to be known by now: chunks 0 to 2 under mask
    // 0b101 give 2, plus 1 for the tempo track.
    put_smf_head(sink, written + 1, division, tempo);
    for (uint32_t i = 0; i < tracks.chunks.size(); ++i) {
        if (kept(i) && !convert_track(song, tracks.chunks[i], i, marked, sink, tally, why)) {
            return false;
        }
    }
    return true;
}

}  // namespace

midi_conversion convert_hmp_to_midi(const uint8_t* song, size_t size, uint32_t kept_tracks) {
    midi_conversion result;
    try {
        hmp_song_tracks tracks;
        if (!read_hmp_tracks(song, size, tracks, result.why)) return result;
        convert_to_smf(
            tracks.header.tick_rate,
            [&](smf_sink& sink, change_tally& tally, uint32_t division, uint32_t tempo,
                std::string& why) {
                return write_smf(song, tracks, division, tempo, kept_tracks, sink, tally, why);
            },
            result, smf_size_bound(size));
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector frees the storage, where clear() would keep it. It comes
        // before the reason is assigned, which may itself allocate.
        std::vector<uint8_t>().swap(result.smf);
        result.note.clear();
        result.why = "not enough memory to convert";
        result.out_of_memory = true;
    }
    return result;
}

namespace {

// True when a track in `kept` strikes a note, or cannot be read to its end (the conversion
// then gives the fault).
bool strikes_a_note(const uint8_t* song, size_t size, uint32_t kept) {
    hmp_song_tracks tracks;
    std::string why;
    if (!read_hmp_tracks(song, size, tracks, why)) return true;
    for (uint32_t i = 0; i < tracks.chunks.size() && i < 32; ++i) {
        if ((kept >> i & 1) == 0) continue;
        hmp_track_reader reader = hmp_track_events(song, tracks.chunks[i], i);
        hmp_event e;
        do {
            if (!next_hmp_event(reader, e, why)) return true;
            // A note-on of velocity 0 is a note-off in MIDI, so it strikes nothing.
            if (e.kind == hmp_event_kind::channel && (e.status >> 4) == 0x9 && e.size >= 2 &&
                e.data[1] != 0) {
                return true;
            }
        } while (e.kind != hmp_event_kind::end_of_track);
    }
    return false;
}

}  // namespace

midi_conversion convert_hmp_for_card(const uint8_t* song, size_t size,
                                     std::optional<uint32_t> card) {
    if (!card) return convert_hmp_to_midi(song, size);
    const device_lists lists = track_devices(song, size, declared_tracks(song, size));
    if (lists.tracks == 0) return convert_hmp_to_midi(song, size);
    const uint32_t kept = tracks_of_device(lists, *card);
    const uint32_t named = tracks_naming_devices(lists);
    // The tracks are decoded only when the masks leave doubt. Say track 0 names no card, track 1
    // fm and track 2 opl3: for mpu401 `kept` is 0b001 and `named` 0b110, so track 0 must strike a
    // note or the song is refused; for opl3 `kept` is 0b111 and it converts at once.
    if (named != 0 && (kept & named) == 0 && !strikes_a_note(song, size, kept)) {
        midi_conversion refused;
        refused.why = "no track plays on ";
        append_sound_device_name(refused.why, *card);
        refused.why += " (its tracks are for ";
        append_devices_named(refused.why, lists);
        refused.why += ')';
        return refused;
    }
    return convert_hmp_to_midi(song, size, kept);
}
