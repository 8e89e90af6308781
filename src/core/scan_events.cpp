/*
 * Turns a skip event into the phrase that messages show, filled in from the event's own counts and
 * length, or taken whole from `why` for most HMI skips.
 */
#include "core/scan_events.h"

std::string describe_skip(const scan_event& event) {
    // An HMI song's reasons name the place in its tracks, and the decision gave them.
    if (event.format == song_format::hmi && !event.why.empty() &&
        event.reason != skip_reason::too_short &&
        event.reason != skip_reason::too_long_for_stream) {
        return event.why;
    }
    // HMI songs that are too short or too long for a stream come here as well, since these texts
    // give the length or the limit, and so does one whose `why` is empty. Without a default case,
    // a compiler can warn of a reason left out.
    switch (event.reason) {
        case skip_reason::none:
            break;
        case skip_reason::header_cut_off:
            return "the input ends inside its header, before the track count";
        case skip_reason::no_tracks:
            return "its header announces " + std::to_string(event.tracks) +
                   " tracks (at least 1 needed)";
        case skip_reason::input_ended:
            return "the input ends after " + std::to_string(event.markers_found) + " of its " +
                   std::to_string(event.tracks) + " end-of-track markers";
        case skip_reason::too_short:
            return "the song is " + std::to_string(event.length) +
                   " bytes, shorter than the minimum size";
        case skip_reason::too_long_for_stream:
            // 64 << 20 bytes shifted back by 20 prints as 64.
            return "the song runs past the " + std::to_string(max_stream_song >> 20) +
                   " MiB a song read from a stream may hold";
        case skip_reason::bad_track_table:
            return "its track table is not a song's";
        case skip_reason::bad_track:
            return "a track cannot be read to its end";
        case skip_reason::too_long:
            return "the song runs past the most an HMI song may hold";
    }
    return "not skipped";
}
