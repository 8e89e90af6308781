#include "formats/hmp/hmp_loops.h"

#include <array>

namespace {

bool is_control(const hmp_event& e, uint8_t control) {
    return e.kind == hmp_event_kind::channel && (e.status >> 4) == 0xB && e.data[0] == control;
}

// One track's walk, an event ahead of the merge.
struct track_walk {
    hmp_track_reader reader;
    hmp_event e;
    uint64_t tick = 0;
    int id_before = -1;  // the 109 just before the event, at delta 0, or -1
    bool ended = false;

    bool step(std::string& why) {
        const bool after_id = !ended && is_control(e, hmp_loop_id_controller);
        const int id = after_id ? e.data[1] : -1;
        if (!next_hmp_event(reader, e, why)) return false;
        tick += e.delta;
        id_before = e.delta == 0 ? id : -1;
        ended = e.kind == hmp_event_kind::end_of_track;
        return true;
    }
};

}  // namespace

bool find_repeated_hmp_loop(const uint8_t* song, const hmp_song_tracks& tracks, uint32_t kept,
                            std::optional<hmp_loop>& loop, std::string& why) {
    loop.reset();
    std::vector<track_walk> walks;
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < tracks.chunks.size() && i < 32; ++i) {
        if (!(kept >> i & 1)) continue;
        walks.push_back({hmp_track_events(song, tracks.chunks[i], i), {}, 0, -1, false});
        indices.push_back(i);
        if (!walks.back().step(why)) return false;
    }
    // The open start of each id, and of none (the last slot): a start again replaces it.
    std::array<std::optional<hmp_loop>, 257> open;
    for (;;) {
        // The next event of the song: the earliest tick, the lowest track at one tick.
        size_t next = walks.size();
        for (size_t k = 0; k < walks.size(); ++k) {
            if (!walks[k].ended && (next == walks.size() || walks[k].tick < walks[next].tick)) {
                next = k;
            }
        }
        if (next == walks.size()) return true;  // no loop the driver repeats
        track_walk& w = walks[next];
        const hmp_event& e = w.e;
        if (is_control(e, hmp_loop_start_controller)) {
            hmp_loop start;
            if (w.id_before >= 0) start.id = static_cast<uint8_t>(w.id_before);
            start.count = e.data[1];
            start.start_tick = w.tick;
            start.start_track = indices[next];
            start.start_at = e.offset;
            open[start.id ? *start.id : 256] = start;
        } else if (is_control(e, hmp_loop_end_controller)) {
            std::optional<hmp_loop>& slot = open[e.data[1]] ? open[e.data[1]] : open[256];
            if (slot) {
                hmp_loop closed = *slot;
                slot.reset();
                closed.end_tick = w.tick;
                closed.end_track = indices[next];
                closed.end_at = e.offset;
                // A count of 1 plays its passage once: nothing repeats.
                if (closed.count != 1) {
                    loop = closed;
                    return true;
                }
            }
        }
        if (!w.step(why)) return false;
    }
}
