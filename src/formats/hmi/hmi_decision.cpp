/*
 * Turns the outcome of measuring an HMI signature into a scan event. Both overloads run the same
 * code, the one without a memo handing over a new one. The caller sets event.offset first, since
 * measuring and the resume offset start from it. A fault becomes a skip reason, and a song that
 * measures well can still be skipped for its length.
 */
#include "formats/hmi/hmi_decision.h"

#include <limits>

namespace {

skip_reason reason_of(hmi_fault fault) {
    switch (fault) {
        case hmi_fault::header_cut_off:
            return skip_reason::header_cut_off;
        case hmi_fault::no_tracks:
            return skip_reason::no_tracks;
        case hmi_fault::bad_table:
        case hmi_fault::too_many_tracks:  // the table announced holds more than a song may
            return skip_reason::bad_track_table;
        case hmi_fault::bad_track:
            return skip_reason::bad_track;
        case hmi_fault::input_ended:
            return skip_reason::input_ended;
        case hmi_fault::too_long:
            return skip_reason::too_long;
        case hmi_fault::none:
            break;
    }
    return skip_reason::none;
}

}  // namespace

bool decide_hmi_song(const song_bytes_reader& read, uint64_t most, const scan_settings& settings,
                     scan_event& event, hmi_song& song) {
    walk_memo fresh;
    return decide_hmi_song(read, most, settings, fresh, event, song);
}

bool decide_hmi_song(const song_bytes_reader& read, uint64_t most, const scan_settings& settings,
                     walk_memo& memo, scan_event& event, hmi_song& song) {
    event.format = song_format::hmi;
    std::string why;
    const hmi_fault fault = measure_hmi_song(read, most, event.offset, memo, song, why);
    constexpr uint32_t widest = std::numeric_limits<int32_t>::max();
    // Clamped to fit the signed field: an announced 0xFFFFFFFF is stored as 2147483647. Set before
    // the fault check, so skipped signatures carry it too.
    event.tracks = static_cast<int32_t>(song.track_count < widest ? song.track_count : widest);
    if (fault != hmi_fault::none) {
        event.kind = scan_event_kind::song_skipped;
        event.reason = reason_of(fault);
        event.why = why;
        // Only the signature is passed over, so a song starting within these bytes can still be
        // found.
        event.resume_offset = event.offset + hmi_signature_size;
        return false;
    }
    event.length = song.length;
    event.resume_offset = event.offset + song.length;
    // The resume offset is already the song's end, so a song that is too short is passed over
    // whole.
    if (song.length < settings.min_size) {
        event.kind = scan_event_kind::song_skipped;
        event.reason = skip_reason::too_short;
        return false;
    }
    event.kind = scan_event_kind::song_accepted;
    event.reason = skip_reason::none;
    return true;
}
