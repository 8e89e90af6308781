#pragma once

// The Standard MIDI File writer that both song formats convert through: the file's header and
// tempo track, a track's events written as a strict reader takes them (with a tally of what
// was changed for the note), and the pass that writes the file while it counts it (a second,
// at its exact size, where the file outgrows the guess). Each format walks its own tracks and
// hands each event to it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "formats/midi/track_events.h"

// Songs larger than this are not converted to MIDI, nor described for --json: nothing real comes
// near, and the conversion holds the song in memory.
constexpr uint64_t max_midi_song = uint64_t{64} << 20;

// The largest Standard MIDI File the conversion writes: 256 MiB. A converted file is at most
// 115/6 of its song's size plus 33 bytes (a gap of 2^32 - 1 ticks in 5 bytes before a 1-byte
// running-status event becomes 16 empty text metas carrying the time, then the event with its
// status; nothing grows more), so every song under 13 MiB fits and only songs made of little
// else but such gaps come near. A larger file is refused before any of it is built.
constexpr uint64_t max_midi_file_size = uint64_t{256} << 20;

struct midi_conversion {
    std::vector<uint8_t> smf;  // the Standard MIDI File; empty when the song is refused
    std::string why;           // when refused: a short lower-case reason
    std::string note;          // when converted: what the file changes from the song, or empty
    // Refused for want of memory, not for what the song holds.
    bool out_of_memory = false;
};

// The most bytes a Standard MIDI File's variable-length quantity of 32 bits takes.
constexpr size_t max_smf_quantity_bytes = 5;

// Writes `value` as a Standard MIDI File's variable-length quantity into `bytes` (room for
// max_smf_quantity_bytes): 7-bit groups, most significant first, bit 7 set on all but the last.
// The number of bytes written.
size_t smf_quantity(uint32_t value, uint8_t* bytes);

// The largest delta a Standard MIDI File can hold: four 7-bit groups.
constexpr uint64_t max_smf_delta = 0x0FFFFFFF;

// Where the file's bytes go: counted only (no room), or counted and stored into `out`, which
// has room for `room` bytes. A byte past the room is counted but never stored, so a file that
// outgrows its room still gives its exact size.
struct smf_sink {
    uint8_t* out = nullptr;
    uint64_t room = 0;
    uint64_t size = 0;

    void put(uint8_t b) {
        if (size < room) out[size] = b;
        ++size;
    }
    void put(std::initializer_list<uint8_t> list) { put(list.begin(), list.size()); }
    void put(const uint8_t* p, uint64_t n) {
        if (size < room && n <= room - size) std::memcpy(out + size, p, static_cast<size_t>(n));
        size += n;
    }
    // Puts the first `n` (at most 8) of the 8 bytes at `p`, in one store where the room allows:
    // the bytes past `n` land where the file's next bytes will, and are overwritten by them.
    void put_short(const uint8_t (&p)[8], size_t n) {
        if (size <= room && room - size >= 8) {
            std::memcpy(out + size, p, 8);
            size += n;
        } else {
            put(p, n);
        }
    }
    void put_vlq(uint32_t value) {
        if (value < 0x80) return put(static_cast<uint8_t>(value));  // most deltas
        uint8_t bytes[max_smf_quantity_bytes];
        put(bytes, smf_quantity(value, bytes));
    }
    void put_be(uint64_t value, int size_in_bytes) {
        for (int i = size_in_bytes - 1; i >= 0; --i) put(static_cast<uint8_t>(value >> (8 * i)));
    }
    // Stores `b` at `at`, a place already counted (a track's length, once known).
    void patch(uint64_t at, uint8_t b) const {
        if (at < room) out[at] = b;
    }
};

// What the file changes from the song: each kind's count and first place.
enum change : int {
    masked_data,
    clamped_bend,
    clamped_value,
    dropped_number,
    dropped_driver,
    dropped_tempo,
    dropped_meta_type,
    dropped_meta_length,
    dropped_sysex,
    carried_time,
    wrapped_delta,
    change_kinds
};

struct change_tally {
    uint64_t count[change_kinds] = {};
    uint32_t first_track[change_kinds] = {};
    uint64_t first_at[change_kinds] = {};

    void add(change kind, uint32_t track, uint64_t at) {
        if (count[kind]++ == 0) {
            first_track[kind] = track;
            first_at[kind] = at;
        }
    }
    // The note for the song: `first`, if any, then each kind of change.
    std::string describe(const std::string& first) const;
};

// One track being written: the time owed since the last event written, and the tally.
struct track_writer {
    smf_sink& sink;
    change_tally& tally;
    uint32_t index;
    uint64_t pending = 0;

    void note(change kind, uint64_t at) { tally.add(kind, index, at); }

    // Writes the delta owed, carrying what a delta cannot hold on empty text metas.
    void put_delta(uint64_t at) {
        if (pending >= 0x80) return put_long_delta(at);
        sink.put(static_cast<uint8_t>(pending));  // most deltas: one byte
        pending = 0;
    }
    // put_delta for 0x80 ticks and more: several bytes, or text metas carrying the time.
    void put_long_delta(uint64_t at);
    // Writes a Marker meta holding `text` (the loop's "loopStart" and "loopEnd").
    void put_marker(uint64_t at, const std::string& text);
};

// Writes a channel event, its status stored, with the changes a strict reader needs; controllers
// 110 and 111 become the loop's markers, the other HMI controllers are dropped.
void convert_channel_event(track_writer& w, const hmp_event& e);

// Writes a meta or sysex event where a strict reader takes it, else drops it with a note.
void convert_system_event(track_writer& w, const hmp_event& e);

// Begins a track: MTrk and room for its length. Returns the sink offset its events begin at.
uint64_t open_track(smf_sink& sink);

// Ends the track whose events began at sink offset `start`: the time owed, FF 2F 00, and its
// length in the MTrk header. False, with the reason, when it is too long for a file.
bool close_track(track_writer& w, uint64_t at, uint64_t start, uint32_t index, std::string& why);

// The file's header for `tracks` tracks (the tempo track included) and its first track, which
// holds only the tempo.
void put_smf_head(smf_sink& sink, uint64_t tracks, uint32_t division, uint32_t tempo);

// Writes a whole file into a sink, with the division and tempo given; false with the reason.
using smf_writing = std::function<bool(smf_sink&, change_tally&, uint32_t division, uint32_t tempo,
                                       std::string& why)>;

// The largest scratch buffer convert_to_smf stores a file into on its first pass: 16 MiB. A
// file guessed larger is counted first, then written at its exact size, so that converting it
// holds no more than the song and the file.
constexpr uint64_t max_smf_scratch = uint64_t{16} << 20;

// The most bytes the file of an HMP song of `song_size` bytes can take: 115/6 of the song plus
// 33 (see max_midi_file_size).
constexpr uint64_t smf_size_bound(uint64_t song_size) {
    return song_size / 6 * 115 + (song_size % 6 * 115 + 5) / 6 + 33;
}

// Both conversions: the timing of `tick_rate` (each tick exactly 1/rate s, or WildMIDI's own
// timing where no division can, with a note), the limit of max_midi_file_size, then the file
// written into `result`. `size_guess` is the size the file is expected to stay within (at most
// max_smf_scratch to be used): the tracks are walked once, into a scratch buffer of that size,
// and a second time, at the file's exact size, only where the file outgrows it, so a guess
// that is too small costs time, never bytes. An allocation that fails gives a refusal, never
// an exception.
void convert_to_smf(uint32_t tick_rate, const smf_writing& write, midi_conversion& result,
                    uint64_t size_guess = 0);
