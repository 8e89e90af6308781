#include "formats/hmp/song_decision.h"

namespace {

bool skipped(scan_event& event, skip_reason reason, uint64_t resume) {
    event.kind = scan_event_kind::song_skipped;
    event.reason = reason;
    event.resume_offset = resume;
    return false;
}

}  // namespace

bool decide_hmp_song(const hmp_track_scan& found, const scan_settings& settings,
                     const whole_song_measure& measure, scan_event& event, std::string& note) {
    event.offset = found.start;
    event.tracks = found.tracks;
    event.markers_found = found.markers_found;
    // A skipped song lets the next search begin where its marker search stopped.
    if (found.tracks <= 0) return skipped(event, skip_reason::no_tracks, found.after_search);
    if (!found.all_found) return skipped(event, skip_reason::input_ended, found.after_search);

    // The song ends with the byte after the last FF 2F, or with the input if that is missing.
    const uint64_t tracks_end = found.byte_after ? found.after_search + 1 : found.after_search;
    const uint64_t tracks_length = tracks_end - found.start;
    uint64_t length = tracks_length;
    // The branch data is measured for --whole, and for the facts of --json without taking it
    // (unless the caller measures it later: no `measure`).
    if ((settings.whole || settings.song_facts) && measure) {
        uint64_t whole_length = 0;
        std::string why;
        if (measure(tracks_end, whole_length, why)) {
            if (settings.whole) length = whole_length;
            if (settings.song_facts) event.branch_data_bytes = whole_length - tracks_length;
        } else if (settings.whole) {
            note = "branch data not read, the song ends at its last track: " + why;
        }
    }
    event.length = length;
    if (length < settings.min_size) {
        note.clear();
        return skipped(event, skip_reason::too_short, found.after_search);
    }
    event.kind = scan_event_kind::song_accepted;
    event.reason = skip_reason::none;
    event.resume_offset = found.start + length;
    return true;
}
