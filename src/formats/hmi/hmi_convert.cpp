#include "formats/hmi/hmi_convert.h"

#include <algorithm>
#include <new>
#include <vector>

#include "formats/hmi/hmi_song.h"

namespace {

// A note-off the driver owes: its tick, the track whose note-on owes it, the order of that
// note-on in the song, channel and key.
struct owed_note_off {
    uint64_t tick;
    uint32_t track;
    uint32_t strike;  // a note-on takes 4 bytes or more of a song below 2^32 bytes
    uint8_t channel;
    uint8_t key;
};

bool told_first(const owed_note_off& a, const owed_note_off& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.track != b.track) return a.track < b.track;
    return a.strike < b.strike;
}

// One past track `index`'s bytes.
uint64_t track_end(const hmi_song& layout, uint32_t index) {
    return index + 1 < layout.chunks.size() ? layout.chunks[index + 1]
                                            : layout.length - hmi_trailer_size;
}

// The channel every channel event of the track is played on, from its chunk header; none where
// the header is too short to hold it or holds no channel.
int track_channel(const hmi_song& layout, uint32_t index) {
    const uint64_t at = layout.chunks[index] + hmi_channel_field;
    if (at >= layout.events_start[index]) return -1;
    const uint8_t channel = layout.bytes[at];
    return channel < 16 ? channel : -1;
}

// The event as the driver sends it: on the track's channel, if it has one.
hmp_event on_track_channel(const hmp_event& e, int channel) {
    hmp_event sent = e;
    if (channel >= 0) sent.status = static_cast<uint8_t>((e.status & 0xF0) | channel);
    return sent;
}

bool is_channel_lock(const hmp_event& e) {
    return (e.status >> 4) == 0xB && e.data[0] == hmi_channel_lock_controller;
}

// Reads every event of track `index`, calling `each(event, tick)`, the end of track included.
template <typename Each>
bool walk_track(const hmi_song& layout, uint32_t index, std::string& why, Each each) {
    hmp_track_reader reader = track_events(layout.bytes.data(), layout.events_start[index],
                                           track_end(layout, index), index, event_dialect::hmi);
    hmp_event e;
    uint64_t now = 0;  // below 2^32 per byte of input
    do {
        if (!next_hmp_event(reader, e, why)) return false;
        now += e.delta;
        each(e, now);
    } while (e.kind != hmp_event_kind::end_of_track);
    return true;
}

// The note-offs of the whole song, each in the track it is written in, in the order told.
// The driver ends a note struck at tick T for d ticks at T + d + 1, and at each tick tells every
// track's note-offs before any track's new events; a key struck again keeps both note-offs. A
// format 1 file's players take the tracks in order at one tick, so a note-off is written in its
// own track, or in the first track with a new event on its channel at its tick, if that comes
// before. A note lasting past its track's end-of-track event ends with it.
bool owed_note_offs(const hmi_song& layout, const std::vector<int>& channels,
                    std::vector<std::vector<owed_note_off>>& by_track, hmi_rules& rules,
                    std::string& why) {
    const uint32_t tracks = static_cast<uint32_t>(layout.chunks.size());
    std::vector<owed_note_off> offs;
    uint32_t strikes = 0;
    for (uint32_t i = 0; i < tracks; ++i) {
        const size_t first = offs.size();
        uint64_t end = 0;
        const bool read = walk_track(layout, i, why, [&](const hmp_event& e, uint64_t now) {
            if (e.kind == hmp_event_kind::end_of_track) end = now;
            if (e.kind != hmp_event_kind::channel || (e.status >> 4) != 0x9) return;
            const uint8_t channel = on_track_channel(e, channels[i]).status & 0x0F;
            offs.push_back({now + e.duration + 1, i, strikes++, channel,
                            static_cast<uint8_t>(e.data[0] & 0x7F)});
        });
        if (!read) return false;
        for (size_t k = first; k < offs.size(); ++k) offs[k].tick = std::min(offs[k].tick, end);
    }
    // The first track with a new channel event at each (tick, channel) a note-off is due at,
    // sorted by the key for lookup.
    const auto key = [](uint64_t tick, uint8_t channel) { return tick << 4 | channel; };
    std::vector<std::pair<uint64_t, uint32_t>> first_track;
    first_track.reserve(offs.size());
    for (const owed_note_off& off : offs)
        first_track.emplace_back(key(off.tick, off.channel), tracks);
    std::sort(first_track.begin(), first_track.end());
    first_track.erase(std::unique(first_track.begin(), first_track.end()), first_track.end());
    const auto slot = [&first_track](uint64_t k) {
        return std::lower_bound(first_track.begin(), first_track.end(),
                                std::pair<uint64_t, uint32_t>{k, 0});
    };
    for (uint32_t i = 0; i < tracks; ++i) {
        walk_track(layout, i, why, [&](const hmp_event& e, uint64_t now) {
            if (e.kind != hmp_event_kind::channel || is_channel_lock(e)) return;
            const uint64_t k = key(now, on_track_channel(e, channels[i]).status & 0x0F);
            const auto found = slot(k);
            if (found != first_track.end() && found->first == k) {
                found->second = std::min(found->second, i);
            }
        });
    }
    std::sort(offs.begin(), offs.end(), told_first);
    by_track.assign(tracks, {});
    for (const owed_note_off& off : offs) {
        const uint32_t written = std::min(off.track, slot(key(off.tick, off.channel))->second);
        if (written != off.track) ++rules.moved_note_offs;
        by_track[written].push_back(off);
    }
    return true;
}

bool convert_hmi_track(const hmi_song& layout, uint32_t index, int channel,
                       const std::vector<owed_note_off>& offs, smf_sink& sink, change_tally& tally,
                       std::string& why) {
    const uint64_t start = open_track(sink);
    track_writer w{sink, tally, index};
    uint64_t cursor = 0;  // the tick of the time last given to the writer
    const auto advance = [&](uint64_t tick) {
        w.pending += tick - cursor;
        cursor = tick;
    };
    size_t told = 0;
    const auto end_notes = [&](uint64_t tick) {
        for (; told < offs.size() && offs[told].tick <= tick; ++told) {
            advance(offs[told].tick);
            w.put_delta(0);
            w.sink.put({static_cast<uint8_t>(0x80 | offs[told].channel), offs[told].key, 0x40});
        }
    };
    uint64_t end_at = 0;
    const bool read = walk_track(layout, index, why, [&](const hmp_event& e, uint64_t now) {
        end_notes(now);
        advance(now);
        end_at = e.offset;
        switch (e.kind) {
            case hmp_event_kind::channel:
                // Controller 105 takes and gives back the track's channel: the driver's own.
                if (!is_channel_lock(e)) convert_channel_event(w, on_track_channel(e, channel));
                break;
            case hmp_event_kind::driver:
                if (e.type == 0x14) {
                    w.put_marker(e.offset, "loopStart");
                } else if (e.type == 0x15) {
                    w.put_marker(e.offset, "loopEnd");
                } else if (e.type != 0x10) {  // a branch point plays as nothing
                    w.note(dropped_driver, e.offset);
                }
                break;
            case hmp_event_kind::meta:
            case hmp_event_kind::sysex:
                convert_system_event(w, e);
                break;
            case hmp_event_kind::end_of_track:
                break;
        }
    });
    if (!read) return false;
    return close_track(w, end_at, start, index, why);
}

bool write_hmi_smf(const hmi_song& layout, const std::vector<int>& channels,
                   const std::vector<std::vector<owed_note_off>>& offs, uint32_t division,
                   uint32_t tempo, smf_sink& sink, change_tally& tally, std::string& why) {
    put_smf_head(sink, layout.chunks.size() + 1, division, tempo);
    for (uint32_t i = 0; i < layout.chunks.size(); ++i) {
        if (!convert_hmi_track(layout, i, channels[i], offs[i], sink, tally, why)) return false;
    }
    return true;
}

}  // namespace

std::string describe_hmi_rules(const hmi_rules& rules) {
    std::string text;
    const auto add = [&text](uint64_t count, const char* one, const char* many) {
        if (count == 0) return;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + (count == 1 ? one : many);
    };
    add(rules.tracks_moved, "track played on its header's channel",
        "tracks played on their headers' channels");
    add(rules.channel_locks, "controller 105 dropped", "controllers 105 dropped");
    add(rules.one_tick_notes, "note of duration 0 sounding one tick",
        "notes of duration 0 sounding one tick");
    add(rules.moved_note_offs, "note-off told in an earlier track",
        "note-offs told in an earlier track");
    add(rules.branch_points, "branch point (FE 10) played as nothing",
        "branch points (FE 10) played as nothing");
    return text;
}

bool hmi_driver_rules(const hmi_song& layout, std::vector<int>& channels, hmi_rules& rules,
                      std::string& why) {
    channels.clear();
    rules = hmi_rules{};
    for (uint32_t i = 0; i < layout.chunks.size(); ++i) {
        channels.push_back(track_channel(layout, i));
        bool moved = false;
        const bool read = walk_track(layout, i, why, [&](const hmp_event& e, uint64_t) {
            if (e.kind == hmp_event_kind::driver && e.type == 0x10) ++rules.branch_points;
            if (e.kind != hmp_event_kind::channel) return;
            if (is_channel_lock(e)) ++rules.channel_locks;
            if ((e.status >> 4) == 0x9 && e.duration == 0) ++rules.one_tick_notes;
            if (channels[i] >= 0 && (e.status & 0x0F) != channels[i]) moved = true;
        });
        if (!read) return false;
        if (moved) ++rules.tracks_moved;
    }
    return true;
}

midi_conversion convert_hmi_to_midi(const uint8_t* song, size_t size, hmi_rules* applied) {
    midi_conversion result;
    try {
        hmi_song layout;
        if (!read_hmi_song(song, size, layout, result.why)) return result;
        if (layout.tick_rate == 0) {
            result.why = "tick rate 0";
            return result;
        }
        if (layout.chunks.size() >= 0xFFFF) {
            result.why =
                std::to_string(layout.chunks.size()) + " tracks, more than a midi file holds";
            return result;
        }
        std::vector<int> channels;
        hmi_rules rules;
        if (!hmi_driver_rules(layout, channels, rules, result.why)) return result;
        std::vector<std::vector<owed_note_off>> offs;
        if (!owed_note_offs(layout, channels, offs, rules, result.why)) return result;
        convert_to_smf(
            layout.tick_rate,
            [&](smf_sink& sink, change_tally& tally, uint32_t division, uint32_t tempo,
                std::string& why) {
                return write_hmi_smf(layout, channels, offs, division, tempo, sink, tally, why);
            },
            // The HMP bound is a guess here, not a bound: a file beyond it is written again.
            result, smf_size_bound(size));
        if (applied) *applied = rules;
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(result.smf);
        result.note.clear();
        result.why = "not enough memory to convert";
        result.out_of_memory = true;
    }
    return result;
}
