/*
 * Builds a song's facts in two layers: layout, tick rate and duration from the header, then sound
 * devices by a separately read track count. A fact that cannot be read keeps its default and fails
 * nothing.
 */
#include "formats/hmp/hmp_facts.h"

#include "formats/hmp/hmp_header.h"
#include "formats/hmp/hmp_tracks.h"
#include "formats/hmp/sound_devices.h"

std::optional<double> song_duration_seconds(const uint8_t* song, size_t size) {
    double seconds = 0;
    std::string why;
    if (!hmp_song_duration(song, size, seconds, why)) return std::nullopt;
    return seconds;
}

song_facts describe_song(const uint8_t* song, size_t size) {
    song_facts facts;
    hmp_header header;
    std::string why;
    const bool known = read_hmp_header(memory_reader(song, size), header, why);
    // A header refused only for its track count still has a known layout and tick rate.
    if (header.variant != hmp_variant::unknown) {
        // The test above rules out unknown, so whatever is not old here is new.
        facts.variant = header.variant == hmp_variant::old_layout ? "old" : "new";
        facts.ticks_per_second = header.tick_rate;
    }
    if (known) facts.duration_seconds = song_duration_seconds(song, size);
    return facts;
}

uint32_t declared_tracks(const uint8_t* song, size_t size) {
    if (size < track_count_field + 4) return 0;
    const int16_t count = read_track_count(song + track_count_field).count;
    // A field of 0x00010003 gives 3, though read_hmp_header refuses it; a low half of 0x8000 is
    // negative and gives 0.
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

song_facts describe_hmp_song(const uint8_t* song, size_t size) {
    song_facts facts = describe_song(song, size);
    // Not header.track_count: a count of 40 is refused there but still passed on here.
    facts.track_devices = track_devices(song, size, declared_tracks(song, size));
    return facts;
}
