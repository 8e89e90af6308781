/*
 * Lengthens a song by writing its loop body out again for each pass. The events are replayed into
 * a per-channel state twice, up to the loop's start and up to its end, and the difference between
 * the two becomes the events that open each repeated pass. Every pass ends in the same state, so
 * the two are worked out once. The scans stop at the first event at or past their limit, so the
 * timeline must be sorted by tick.
 */
#include "audio/loop_unroll.h"

#include <map>

namespace {

// What the events up to a moment have set on one channel; -1: not set, the default holds.
struct channel_state {
    std::array<int, 128> controllers;
    int program = -1;
    int bend = -1;
    int pressure = -1;
    // A key is held once: a second note-on replaces its velocity, and one note-off ends it.
    std::map<uint8_t, uint8_t> notes;  // sounding keys and their velocities

    channel_state() { controllers.fill(-1); }
};

using song_state = std::array<channel_state, 16>;

// Controllers whose value is a moment's action or another parameter's, never set back.
bool restored(int controller) {
    return controller != 6 && controller != 38 && (controller < 96 || controller > 101) &&
           controller < 120;
}

void apply(song_state& state, const timed_event& event) {
    const std::vector<uint8_t>& b = event.bytes;
    // Metas and sysex belong to no channel. The channel events handled below are indexed by
    // position, so they must hold all their data bytes.
    if (b.empty() || b[0] >= 0xF0) return;
    channel_state& channel = state[b[0] & 0x0F];
    switch (b[0] & 0xF0) {
        case 0x80:
            channel.notes.erase(b[1]);
            break;
        case 0x90:
            if (b[2] == 0) {
                channel.notes.erase(b[1]);
            } else {
                channel.notes[b[1]] = b[2];
            }
            break;
        case 0xB0:
            if (b[1] == 121) {  // reset all controllers: what it resets holds its default
                // Volume, pan and the other controllers not listed keep their values through a
                // reset.
                for (int c : {1, 11, 64, 65, 66, 67, 68, 69}) channel.controllers[c] = -1;
                channel.bend = -1;
                channel.pressure = -1;
            } else if (b[1] == 120 || b[1] == 123) {  // all sound off, all notes off
                channel.notes.clear();
            } else {
                channel.controllers[b[1]] = b[2];
            }
            break;
        case 0xC0:
            channel.program = b[1];
            break;
        case 0xD0:
            channel.pressure = b[1];
            break;
        case 0xE0:
            // The low seven bits come first: the data bytes 0x00 and 0x40 give 0x2000, the centre.
            channel.bend = b[1] | b[2] << 7;
            break;
        default:
            break;
    }
}

song_state state_before(const midi_timeline& song, uint64_t tick) {
    song_state state;
    for (const timed_event& event : song.events) {
        // Events at `tick` itself are left out. Those at the loop start belong to the body and are
        // played again with it; those at the loop end are outside the body.
        if (event.tick >= tick) break;
        apply(state, event);
    }
    return state;
}

void put(midi_timeline& out, uint64_t tick, std::initializer_list<uint8_t> bytes) {
    out.events.push_back({tick, 0, std::vector<uint8_t>(bytes)});
}

// The events at `tick` that take the state at the loop end back to the state at its start.
void restore(midi_timeline& out, uint64_t tick, const song_state& at_end,
             const song_state& at_start, const channel_defaults& defaults) {
    // The order counts: old notes are let go first and held notes are struck last, so that these
    // start with the controllers, program and bend already set back.
    for (uint8_t c = 0; c < 16; ++c) {
        const channel_state& from = at_end[c];
        const channel_state& to = at_start[c];
        for (const auto& [key, velocity] : from.notes) {
            if (to.notes.count(key) == 0) put(out, tick, {uint8_t(0x80 | c), key, 0x40});
        }
        for (int n = 0; n < 128; ++n) {
            if (!restored(n) || from.controllers[n] == to.controllers[n]) continue;
            // A controller unset at the start goes back to its default: volume 60 at the end and
            // unset at the start sends 100 with the General MIDI defaults.
            const int value =
                to.controllers[n] < 0 ? defaults.controllers[c][n] : to.controllers[n];
            put(out, tick, {uint8_t(0xB0 | c), uint8_t(n), uint8_t(value)});
        }
        // Sent after the controllers, so that a bank select among them applies to this program
        // change.
        if (from.program != to.program) {
            put(out, tick,
                {uint8_t(0xC0 | c), to.program < 0 ? defaults.programs[c] : uint8_t(to.program)});
        }
        if (from.bend != to.bend) {
            const int bend = to.bend < 0 ? defaults.bend : to.bend;
            put(out, tick, {uint8_t(0xE0 | c), uint8_t(bend & 0x7F), uint8_t(bend >> 7)});
        }
        if (from.pressure != to.pressure) {
            put(out, tick, {uint8_t(0xD0 | c), uint8_t(to.pressure < 0 ? 0 : to.pressure)});
        }
        for (const auto& [key, velocity] : to.notes) {
            if (from.notes.count(key) == 0) put(out, tick, {uint8_t(0x90 | c), key, velocity});
        }
    }
}

bool is_loop_marker(const timed_event& event) {
    return is_meta_text(event, 0x06, "loopStart") || is_meta_text(event, 0x06, "loopEnd");
}

}  // namespace

std::optional<song_loop> find_loop(const midi_timeline& timeline) {
    std::optional<uint64_t> start;
    for (const timed_event& event : timeline.events) {
        if (!start && is_meta_text(event, 0x06, "loopStart")) start = event.tick;
        // The end must lie strictly later, which keeps the loop's length above 0. With a start at
        // 480 and ends at 480 and 1920, the loop is [480, 1920).
        if (start && event.tick > *start && is_meta_text(event, 0x06, "loopEnd")) {
            return song_loop{*start, event.tick};
        }
    }
    return std::nullopt;
}

channel_defaults general_midi_defaults() {
    channel_defaults defaults;
    for (std::array<uint8_t, 128>& controllers : defaults.controllers) {
        controllers.fill(0);
        controllers[7] = 100;
        controllers[8] = 64;
        controllers[10] = 64;
        controllers[11] = 127;
        for (int n = 98; n <= 101; ++n) controllers[n] = 127;
    }
    return defaults;
}

// `loop.end` must be greater than `loop.start`, as find_loop ensures; with a length of 0 the
// passes would never reach `until`.
midi_timeline unroll_loop(const midi_timeline& song, song_loop loop, uint64_t until,
                          const channel_defaults& defaults) {
    midi_timeline out;
    out.division = song.division;
    out.tempo = song.tempo;
    out.end_tick = until;
    const song_state at_start = state_before(song, loop.start);
    const song_state at_end = state_before(song, loop.end);
    for (const timed_event& event : song.events) {
        if (event.tick >= loop.end) break;
        if (!is_loop_marker(event)) out.events.push_back(event);
    }
    const uint64_t length = loop.end - loop.start;
    // A loop of [480, 1920) with `until` 5000 has passes at 1920, 3360 and 4800. The last is
    // copied whole, so its events may lie past `until`.
    for (uint64_t pass_start = loop.end; pass_start < until; pass_start += length) {
        restore(out, pass_start, at_end, at_start, defaults);
        for (const timed_event& event : song.events) {
            if (event.tick < loop.start || is_loop_marker(event)) continue;
            if (event.tick >= loop.end) break;
            timed_event moved = event;
            // In the pass at 1920, an event at 600 moves to 600 - 480 + 1920 = 2040.
            moved.tick = event.tick - loop.start + pass_start;
            out.events.push_back(std::move(moved));
        }
    }
    // With one track number for all, a stable sort by tick and track keeps this order, with each
    // pass's restoring events ahead of its body.
    for (timed_event& event : out.events) event.track = 0;
    return out;
}
