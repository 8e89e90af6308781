/*
 * Binds each song format to its functions in a constant table, which is indexed by the format's
 * value.
 */
#include "formats/format_table.h"

#include <utility>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_decision.h"
#include "formats/hmi/hmi_facts.h"
#include "formats/hmp/hmp_facts.h"
#include "formats/hmp/midi_convert.h"

namespace {

// Fits decide_hmi_song to the table's walked_decision: the song's bytes are moved out, and `bytes`
// is left alone when the song is not accepted.
bool decide_hmi_walk(const song_bytes_reader& read, uint64_t most, const scan_settings& settings,
                     walk_memo& memo, scan_event& event, std::vector<uint8_t>& bytes) {
    hmi_song song;
    const bool accepted = decide_hmi_song(read, most, settings, memo, event, song);
    if (accepted) bytes = std::move(song.bytes);
    return accepted;
}

// An HMI song names no sound devices: every track plays.
midi_conversion convert_hmi(const uint8_t* song, size_t size, std::optional<uint32_t>) {
    return convert_hmi_to_midi(song, size);
}

// The decision that does not belong to an entry's `end` is null, so `end` has to be looked at
// before either is called.
constexpr song_format_entry entries[] = {
    {signature_of(song_format::hmp), song_end::end_of_track_markers, decide_hmp_song, nullptr, 0,
     describe_hmp_song, convert_hmp_for_card},
    {signature_of(song_format::hmi), song_end::walked, nullptr, decide_hmi_walk, max_hmi_song,
     describe_hmi_song, convert_hmi},
};
// The count is compared first, so the loop cannot read past the table. Swapping the two rows would
// fail the build.
constexpr bool entries_hold() {
    if (sizeof entries / sizeof entries[0] != format_count) return false;
    for (size_t i = 0; i < format_count; ++i) {
        if (static_cast<size_t>(entries[i].signature.format) != i) return false;
    }
    return true;
}
static_assert(entries_hold(), "one entry per format, in the order of song_format");

}  // namespace

// There is no range check: `format` must be one of the table's formats.
const song_format_entry& format_entry(song_format format) {
    return entries[static_cast<size_t>(format)];
}
