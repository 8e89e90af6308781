/*
 * Derives a song's duration, loop points and descriptive facts from its bytes. Both entry points
 * first parse the layout with read_hmi_song, then decode each track once more to add up its ticks.
 * The description fills in facts step by step, so a step that fails leaves the earlier ones in
 * place.
 */
#include "formats/hmi/hmi_facts.h"

#include <algorithm>

#include "formats/hmi/hmi_convert.h"
#include "formats/hmi/hmi_song.h"
#include "formats/midi/track_events.h"

namespace {

// The timing of a song read by read_hmi_song, from its bytes as read.
bool timing_of(const hmi_song& layout, hmi_timing& timing, std::string& why) {
    timing = hmi_timing{};
    const auto earliest = [](std::optional<uint64_t>& slot, uint64_t tick) {
        if (!slot || tick < *slot) slot = tick;
    };
    for (uint32_t i = 0; i < layout.chunks.size(); ++i) {
        // A track runs up to the next chunk; the last one has none after it and stops where the
        // trailer begins.
        const uint64_t end =
            i + 1 < layout.chunks.size() ? layout.chunks[i + 1] : layout.length - hmi_trailer_size;
        hmp_track_reader reader =
            track_events(layout.bytes.data(), layout.events_start[i], end, i, event_dialect::hmi);
        uint64_t now = 0;
        hmp_event e;
        do {
            if (!next_hmp_event(reader, e, why)) return false;
            // Deltas add up to an absolute tick, restarted for each track: deltas 10, 0 and 5 put
            // events at 10, 10 and 15.
            now += e.delta;
            timing.end = std::max(timing.end, now);
            if (e.kind == hmp_event_kind::driver && e.type == 0x14) {
                // The lowest tick across tracks wins: markers at 96 in one track and 48 in a later
                // one give 48.
                earliest(timing.loop_start, now);
            } else if (e.kind == hmp_event_kind::driver && e.type == 0x15) {
                earliest(timing.loop_end, now);
            }
        } while (e.kind != hmp_event_kind::end_of_track);
    }
    return true;
}

}  // namespace

bool hmi_song_timing(const uint8_t* song, size_t size, hmi_timing& timing, std::string& why) {
    hmi_song layout;
    return read_hmi_song(song, size, layout, why) && timing_of(layout, timing, why);
}

song_facts describe_hmi_song(const uint8_t* song, size_t size) {
    song_facts facts;
    facts.variant = "hmi";
    hmi_song layout;
    std::string why;
    if (!read_hmi_song(song, size, layout, why)) return facts;
    facts.ticks_per_second = layout.tick_rate;
    facts.source_name = layout.source_name;
    std::vector<int> channels;
    hmi_rules rules;
    if (hmi_driver_rules(layout, channels, rules, why))
        facts.driver_rules = describe_hmi_rules(rules);
    hmi_timing timing;
    // A rate of 0 would be divided by below. Otherwise 1200 ticks at 120 per second give 10
    // seconds.
    if (layout.tick_rate == 0 || !timing_of(layout, timing, why)) return facts;
    const double rate = layout.tick_rate;
    facts.duration_seconds = double(timing.end) / rate;
    if (timing.loop_start) facts.loop_start_seconds = double(*timing.loop_start) / rate;
    if (timing.loop_end) facts.loop_end_seconds = double(*timing.loop_end) / rate;
    return facts;
}
