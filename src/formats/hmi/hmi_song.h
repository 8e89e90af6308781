#pragma once

// What an HMI song's header, track table and tracks say, and where the song ends. No field holds
// an HMI song's size: it ends 16 bytes after the end-of-track event of its last track, found by
// walking that track's events, those 16 bytes naming the MIDI file the song was made from. The
// song is read through a reader that may return fewer bytes than asked at the end of the input,
// so the same code measures a song in memory, in a file and in a stream.
//
// The header (little-endian, offsets from the signature):
//   0x00  "HMI-MIDISONG061595", NUL padding after it
//   0xD4  u16: ticks per second
//   0xE4  u32: the track count
//   0xE8  u32: the offset of the track table, one u32 per track: the offset of its chunk
// A track chunk begins with "HMI-MIDITRACK"; its events begin at the chunk's offset plus the u32
// at +0x57 of the chunk; the byte at +0x79 is the track's channel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/song_reader.h"
#include "settings/song_format.h"

constexpr uint64_t hmi_tick_rate_field = 0xD4;
constexpr uint64_t hmi_track_count_field = 0xE4;
constexpr uint64_t hmi_table_offset_field = 0xE8;
constexpr uint64_t hmi_header_size = 0xEC;  // the header's fields, up to the table offset's end
constexpr const char* hmi_track_signature = "HMI-MIDITRACK";
constexpr size_t hmi_track_signature_size = 13;
constexpr uint64_t hmi_events_field = 0x57;       // in a chunk: where its events begin
constexpr uint64_t hmi_chunk_header_size = 0x5B;  // a chunk's fields, up to that one's end
constexpr uint64_t hmi_trailer_size = 16;         // after the last track: the source's name
// In a chunk: the MIDI channel the sound driver plays every channel event of the track on,
// whatever channel its status bytes hold (real songs store channel 0 in the track's setup
// events); taken where the chunk header reaches it and it names a channel (0 to 15).
constexpr uint64_t hmi_channel_field = 0x79;
// The controller with which the driver takes (value 1) and gives back (0) a track's channel:
// its own command, never sent to the card.
constexpr uint8_t hmi_channel_lock_controller = 105;

// The longest HMI song taken: it is held in memory while its tracks are walked. Real songs are
// a few KiB to a few hundred.
constexpr uint64_t max_hmi_song = uint64_t{64} << 20;

// The most tracks an HMI song may have: its MIDI file holds a tempo track and one track per
// HMI track, and a Standard MIDI File's header counts at most 65,535. A larger count is refused
// before anything per track is read or held, so that what a song holds per track stays within
// a few MiB.
constexpr uint32_t max_hmi_tracks = 65534;

// Why a signature gave no HMI song.
enum class hmi_fault {
    none,
    header_cut_off,   // the input ends inside the header's fields
    no_tracks,        // the track count is 0
    too_many_tracks,  // the track count is above max_hmi_tracks
    bad_table,        // the table points outside the song, backwards, or into the header
    bad_track,        // a chunk is not a track, or a track's events cannot be read to its end
    input_ended,      // the input ends inside the song: its table, a track, or the trailer
    too_long,         // the song runs past max_hmi_song (or a stream's look-back) unended
};

// An HMI song measured: its header fields, its tracks and its bytes.
struct hmi_song {
    uint32_t tick_rate = 0;    // 0xD4
    uint32_t track_count = 0;  // 0xE4
    uint32_t table_offset = 0;
    std::vector<uint64_t> chunks;        // each track chunk's offset, from the table
    std::vector<uint64_t> events_start;  // where each track's events begin
    uint64_t length = 0;                 // the song's bytes, trailer included
    std::string source_name;             // the trailer up to its first NUL
    std::vector<uint8_t> bytes;          // the song's bytes as read: `length` of them once
                                         // accepted, at least the header's when refused
};

// Measures the HMI song whose signature begins the reader's bytes, reading at most `most`
// bytes: checks that the header's fields are there, that the table lies after them and before
// the first track, that its entries rise, that each entry begins a track chunk whose events
// begin inside it, and that every track's events walk to an end-of-track event (FF 2F 00)
// ending exactly where the next entry begins; the last track's end, plus the 16-byte trailer,
// is the song's end. hmi_fault::none when it is a song; otherwise the fault and, in `why`, a
// short lower-case phrase saying where ("track 2 has an FE 20 event, of unknown size, at byte
// 900 of the song"). Holds at most a little more than the bytes it reads.
hmi_fault measure_hmi_song(const song_bytes_reader& read, uint64_t most, hmi_song& song,
                           std::string& why);

// The same for the signature at input offset `at` of a scan that keeps `memo` for its input,
// with the same result: where a track's events begin at an input offset where a walk before
// went, this walk goes on from where the memo proves that walk stood, reading none of the bytes
// before; `memo` is left telling where this walk's tracks stopped. So signatures pointing at the
// same tracks, ended or not, cost their bytes once, not once each. Tracks spanning more than
// 1 MiB are read a chunk header and a window at a time, not held. The memo keeps at most
// walk_memo_proofs proofs, the longest when it must choose; proofs of walks that start at
// different offsets inside the same bytes are each made once.
hmi_fault measure_hmi_song(const song_bytes_reader& read, uint64_t most, uint64_t at,
                           walk_memo& memo, hmi_song& song, std::string& why);

// Event bytes that the walks of tracks have stepped over in this process, for the tests that
// show a scan's walks linear in its input.
uint64_t hmi_track_bytes_walked();

// A reader over `size` bytes at `data`; the bytes must outlive it.
song_bytes_reader memory_bytes_reader(const uint8_t* data, size_t size);

// The header's and the table's facts, and the track offsets, of the HMI song in
// [song, song + size), as measure_hmi_song reads them: for the conversion and the facts, which
// take an accepted song's bytes. False, with the reason, where it is no song.
bool read_hmi_song(const uint8_t* data, size_t size, hmi_song& song, std::string& why);
