#pragma once

// What an HMP song's header and chunk headers say, and how long the branch data after its last
// track is. Everything is read through a byte_reader, so the same code works on a song in memory
// and on a song inside a large input file without reading more than it needs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "settings/song_format.h"

// Reads n bytes at offset off, counted from the song's first byte (its signature), into dst;
// returns false if any of them lies past the end of the available input.
using byte_reader = std::function<bool(uint64_t off, uint8_t* dst, size_t n)>;

// Where the scan finds what it reads of a song, from the song's first byte: the signature that
// opens it, the 16-bit track count, and the first track's data. The end-of-track marker is
// FF 2F 00; the scan compares FF 2F and counts the byte after them as part of the song.
constexpr const char* song_signature = signature_of(song_format::hmp).bytes;
constexpr size_t song_signature_size = signature_of(song_format::hmp).size;
constexpr uint64_t track_count_offset = 0x30;
constexpr uint64_t first_track_offset = 0x32;
constexpr const char* end_of_track = "\xFF\x2F";
constexpr size_t end_of_track_size = 2;

// The header fields that `--whole` checks against the scan: where the branch data begins (the
// end of the tracks), and the track count.
constexpr uint64_t branch_offset_field = 0x20;
constexpr uint64_t track_count_field = track_count_offset;

// The track count at 0x30, a u32 whose high half is 0 in every real song. The scan takes its
// low half as a signed 16-bit count (a high byte of 0x80 or more reads as a count below 0):
// that decides which songs are found. Every other reader takes the count only where the whole
// field agrees with it.
struct hmp_track_count {
    int16_t count = 0;   // the low half, as the scan reads it
    uint32_t field = 0;  // the whole field
};

// The scan's track count: the 16-bit little-endian value at `p` (track_count_offset).
int16_t hmp_scan_track_count(const uint8_t* p);

// The track count from the four bytes at `p` (track_count_field).
hmp_track_count read_track_count(const uint8_t* p);

// Whether the whole field holds the scan's count: its high half is 0 and the count is not
// below 0.
bool track_count_agrees(const hmp_track_count& tracks);

// Why a field that does not agree is not taken: "the header's track count reads 65539 as 32
// bits but 3 as 16 bits".
std::string track_count_disagreement(const hmp_track_count& tracks);

// The little-endian u32 at `p`, as every header field is stored.
uint32_t hmp_u32(const uint8_t* p);

// A reader over `size` bytes at `data`; the bytes must outlive it.
byte_reader memory_reader(const uint8_t* data, size_t size);

// The two header layouts: tracks from 0x308 (old, zeros after the signature) or from 0x388
// (new, "013195" after the signature).
enum class hmp_variant { old_layout, new_layout, unknown };

struct hmp_header {
    hmp_variant variant = hmp_variant::unknown;
    uint32_t branch_offset = 0;       // 0x20: where the branch data begins, the end of the tracks
    uint32_t track_count = 0;         // 0x30: track chunks, track 0 included (read_track_count)
    uint32_t ticks_per_quarter = 0;   // 0x34: of the source song; nothing times by it
    uint32_t tick_rate = 0;           // 0x38: ticks per second, what a player times by
    uint32_t song_seconds = 0;        // 0x3C: informational
    uint64_t first_chunk_offset = 0;  // 0x308 or 0x388, from the variant
};

// The two fields that `--whole` checks against the scan, read in one read: where the branch
// data begins and the track count. False when the header is cut off.
struct hmp_branch_fields {
    uint32_t branch_offset = 0;
    hmp_track_count tracks;
};
bool read_branch_fields(const byte_reader& read, hmp_branch_fields& fields);

// The largest track count a song may have; players allow no more.
constexpr uint32_t hmp_max_tracks = 32;

// Reads the signature, the variant and the fields up to 0x40. Fails, with a short lower-case
// reason in `why`, on a missing signature, an unknown variant, a track count field that does
// not agree with the scan's count (track_count_agrees), a count outside 1 to 32 or a header cut
// off by the end of the song. Other fields are taken as they are.
bool read_hmp_header(const byte_reader& read, hmp_header& header, std::string& why);

struct hmp_chunk {
    uint64_t offset = 0;    // of its 12-byte header, from the song's first byte
    uint32_t number = 0;    // as stored; equal to its index in a valid song
    uint32_t length = 0;    // header included
    uint32_t track_id = 0;  // as stored; nothing needs it to play
};

// The size of a track chunk's header.
constexpr uint32_t hmp_chunk_header_size = 12;

// Walks the header.track_count chunks that follow each other from header.first_chunk_offset.
// Fails, with the reason, when a chunk header or a chunk runs past the end of the song or a
// chunk's length is shorter than its header. Chunk numbers are reported as stored, not checked:
// nothing needs them to play, and players accept songs whose numbers are not the indexes.
bool walk_hmp_chunks(const byte_reader& read, const hmp_header& header,
                     std::vector<hmp_chunk>& chunks, std::string& why);

// The length of the branch data that starts at song offset `start` (the end of the last track)
// for a song of `tracks` tracks: one count byte per track, one 24-byte record per counted branch
// point, then per record as many extra bytes as its byte at +7 says. Fails, with the reason, when
// any of it lies past the end of the input, or when the counts claim more branch points than
// there are bytes before them (`start`). Reads only bytes inside the branch data, in blocks of
// fixed size, so a hostile count costs time in proportion to the input, never memory.
bool measure_branch_data(const byte_reader& read, uint64_t start, uint32_t tracks, uint64_t& length,
                         std::string& why);
