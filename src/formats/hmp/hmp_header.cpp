#include "formats/hmp/hmp_header.h"

#include <algorithm>
#include <cstring>
#include <limits>

byte_reader memory_reader(const uint8_t* data, size_t size) {
    return [data, size](uint64_t off, uint8_t* dst, size_t n) {
        if (off > size || n > size - off) return false;
        if (n > 0) std::memcpy(dst, data + off, n);
        return true;
    };
}

int16_t hmp_scan_track_count(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

uint32_t hmp_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

hmp_track_count read_track_count(const uint8_t* p) {
    return {hmp_scan_track_count(p), hmp_u32(p)};
}

bool track_count_agrees(const hmp_track_count& tracks) {
    return tracks.count >= 0 && tracks.field == static_cast<uint32_t>(tracks.count);
}

std::string track_count_disagreement(const hmp_track_count& tracks) {
    return "the header's track count reads " + std::to_string(tracks.field) + " as 32 bits but " +
           std::to_string(tracks.count) + " as 16 bits";
}

bool read_branch_fields(const byte_reader& read, hmp_branch_fields& fields) {
    static_assert(track_count_field > branch_offset_field, "one read from the branch offset");
    uint8_t bytes[track_count_field - branch_offset_field + 4];
    if (!read(branch_offset_field, bytes, sizeof bytes)) return false;
    fields.branch_offset = hmp_u32(bytes);
    fields.tracks = read_track_count(bytes + (track_count_field - branch_offset_field));
    return true;
}

static bool all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

bool read_hmp_header(const byte_reader& read, hmp_header& header, std::string& why) {
    uint8_t bytes[0x40];
    if (!read(0, bytes, song_signature_size) ||
        std::memcmp(bytes, song_signature, song_signature_size) != 0) {
        why = "no HMP signature";
        return false;
    }
    if (!read(0, bytes, sizeof bytes)) {
        why = "header runs past the end of the song";
        return false;
    }
    header = hmp_header{};
    if (all_zero(bytes + 8, 24)) {
        header.variant = hmp_variant::old_layout;
        header.first_chunk_offset = 0x308;
    } else if (std::memcmp(bytes + 8, "013195", 6) == 0 && all_zero(bytes + 14, 18)) {
        header.variant = hmp_variant::new_layout;
        header.first_chunk_offset = 0x388;
    } else {
        why = "unknown header variant";
        return false;
    }
    header.branch_offset = hmp_u32(bytes + branch_offset_field);
    const hmp_track_count tracks = read_track_count(bytes + track_count_field);
    header.ticks_per_quarter = hmp_u32(bytes + 0x34);
    header.tick_rate = hmp_u32(bytes + 0x38);
    header.song_seconds = hmp_u32(bytes + 0x3C);
    if (!track_count_agrees(tracks)) {
        why = track_count_disagreement(tracks);
        return false;
    }
    header.track_count = tracks.field;
    if (header.track_count < 1 || header.track_count > hmp_max_tracks) {
        why = "track count " + std::to_string(header.track_count) + " outside 1 to " +
              std::to_string(hmp_max_tracks);
        return false;
    }
    return true;
}

bool walk_hmp_chunks(const byte_reader& read, const hmp_header& header,
                     std::vector<hmp_chunk>& chunks, std::string& why) {
    chunks.clear();
    uint64_t offset = header.first_chunk_offset;
    for (uint32_t index = 0; index < header.track_count; ++index) {
        const std::string name = "chunk " + std::to_string(index);
        uint8_t bytes[hmp_chunk_header_size];
        if (!read(offset, bytes, sizeof bytes)) {
            why = name + " header runs past the end of the song";
            return false;
        }
        hmp_chunk chunk{offset, hmp_u32(bytes), hmp_u32(bytes + 4), hmp_u32(bytes + 8)};
        if (chunk.length < hmp_chunk_header_size) {
            why = name + " length " + std::to_string(chunk.length) + " is shorter than its header";
            return false;
        }
        uint8_t last;
        if (!read(offset + chunk.length - 1, &last, 1)) {
            why = name + " runs past the end of the song";
            return false;
        }
        chunks.push_back(chunk);
        offset += chunk.length;  // at most 32 lengths below 2^32 each: no overflow in 64 bits
    }
    return true;
}

bool measure_branch_data(const byte_reader& read, uint64_t start, uint32_t tracks, uint64_t& length,
                         std::string& why) {
    const std::string past_end = "branch data runs past the end of the input";
    constexpr uint64_t record_size = 24;
    // Fixed blocks keep memory constant whatever the counts say; 64 records or 1536 counts
    // per read keep the number of reads small for a reader that seeks on every call.
    constexpr size_t block_records = 64;
    uint8_t block[block_records * record_size];

    // Past this, start + length could wrap; the largest branch data is far smaller
    // (2^32 counts of at most 255 records of 24 + 255 bytes each is below 2^50).
    if (start > std::numeric_limits<uint64_t>::max() / 2) {
        why = past_end + " (track counts)";
        return false;
    }

    // A region larger than a few blocks is first tested at its last byte: a claim past the end
    // of the input then costs one read, not a read of everything up to the end. Hostile inputs
    // chain such claims, each song's branch counts being the next songs' bytes.
    constexpr uint64_t probe_above = uint64_t{64} << 10;
    const auto region_present = [&read](uint64_t from, uint64_t size) {
        uint8_t last;
        return size <= probe_above || read(from + size - 1, &last, 1);
    };

    if (!region_present(start, tracks)) {
        why = past_end + " (track counts)";
        return false;
    }
    uint64_t records = 0;
    for (uint64_t done = 0; done < tracks;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof block, tracks - done));
        if (!read(start + done, block, n)) {
            why = past_end + " (track counts)";
            return false;
        }
        for (size_t i = 0; i < n; ++i) records += block[i];
        done += n;
    }

    const uint64_t records_start = start + tracks;
    if (!region_present(records_start, records * record_size)) {
        why = past_end + " (branch point records)";
        return false;
    }
    // Each branch point marks a place in a track, so a song has fewer of them than its tracks
    // have bytes. Counts claiming more are not a song's: refusing them here, before their
    // records are read, keeps every measurement within a few times the song's own length,
    // whatever a chain of hostile songs claims.
    if (records > start) {
        why = "the branch counts claim " + std::to_string(records) +
              " branch points, more than the " + std::to_string(start) +
              " bytes before them can hold";
        return false;
    }
    uint64_t extra = 0;
    for (uint64_t done = 0; done < records;) {
        uint64_t n = std::min<uint64_t>(block_records, records - done);
        if (!read(records_start + done * record_size, block,
                  static_cast<size_t>(n * record_size))) {
            why = past_end + " (branch point records)";
            return false;
        }
        for (uint64_t i = 0; i < n; ++i) extra += block[i * record_size + 7];
        done += n;
    }

    length = tracks + records * record_size + extra;
    // The extra runs follow each other without gaps, so their last byte shows they are there.
    if (extra > 0) {
        uint8_t last;
        if (!read(start + length - 1, &last, 1)) {
            why = past_end + " (extra bytes of the branch points)";
            return false;
        }
    }
    return true;
}
