#include "audio/loop_tags.h"

#include <cstring>

#include "audio/audio_encode.h"

namespace {

using bytes = std::vector<uint8_t>;

uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void append_le32(bytes& out, uint32_t value) {
    const size_t at = out.size();
    out.resize(at + 4);
    put_le32(out.data() + at, value);
}

// A Vorbis comment list as Vorbis, Opus and FLAC hold it, from `at` in `packet`: vendor length
// and vendor, comment count, then each comment's length and text, all little-endian. The
// comments are added after the list's own, and whatever follows the list (Vorbis' framing bit,
// Opus' padding) is kept. False when the list runs past the packet.
bool add_to_comment_list(bytes& packet, size_t at, const std::vector<std::string>& comments) {
    if (packet.size() - at < 4) return false;
    size_t p = at + 4 + get_le32(packet.data() + at);
    if (p < at || packet.size() < p || packet.size() - p < 4) return false;
    const size_t count_at = p;
    const uint32_t count = get_le32(packet.data() + p);
    p += 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (packet.size() - p < 4) return false;
        const uint32_t length = get_le32(packet.data() + p);
        if (packet.size() - p - 4 < length) return false;
        p += 4 + length;
    }
    bytes added;
    for (const std::string& comment : comments) {
        append_le32(added, static_cast<uint32_t>(comment.size()));
        added.insert(added.end(), comment.begin(), comment.end());
    }
    put_le32(packet.data() + count_at, count + static_cast<uint32_t>(comments.size()));
    packet.insert(packet.begin() + static_cast<std::ptrdiff_t>(p), added.begin(), added.end());
    return true;
}

// One page of an Ogg stream: where it begins, its header's length (27 bytes and the segment
// table) and its whole length.
struct ogg_page {
    size_t at = 0;
    size_t header = 0;
    size_t length = 0;
};

bool read_pages(const bytes& file, std::vector<ogg_page>& pages) {
    for (size_t at = 0; at < file.size();) {
        if (file.size() - at < 27 || std::memcmp(file.data() + at, "OggS", 4) != 0) return false;
        const size_t segments = file[at + 26];
        if (file.size() - at < 27 + segments) return false;
        ogg_page page{at, 27 + segments, 27 + segments};
        for (size_t i = 0; i < segments; ++i) page.length += file[at + 27 + i];
        if (file.size() - at < page.length) return false;
        if (get_le32(file.data() + at + 14) != get_le32(file.data() + 14)) return false;
        pages.push_back(page);
        at += page.length;
    }
    return !pages.empty();
}

// Lays `packets` out on pages of at most 255 segments, as libogg does: a page on which no
// packet ends has the granule position -1, the others 0 (header packets hold no samples).
void write_header_pages(bytes& out, const std::vector<bytes>& packets, const uint8_t* first_page,
                        uint32_t& sequence) {
    std::vector<uint8_t> lacing;       // the segments still to lay out
    std::vector<bool> ends;            // whether each ends its packet
    std::vector<const uint8_t*> data;  // where each segment's bytes begin
    for (const bytes& packet : packets) {
        size_t left = packet.size();
        const uint8_t* p = packet.data();
        for (;;) {
            const size_t n = left < 255 ? left : 255;
            lacing.push_back(static_cast<uint8_t>(n));
            data.push_back(p);
            ends.push_back(n < 255);
            p += n;
            left -= n;
            if (n < 255) break;
        }
    }
    bool continued = false;
    for (size_t first = 0; first < lacing.size();) {
        const size_t count = lacing.size() - first < 255 ? lacing.size() - first : 255;
        bool any_end = false;
        for (size_t i = first; i < first + count; ++i) any_end = any_end || ends[i];
        const size_t at = out.size();
        out.insert(out.end(), first_page, first_page + 27);
        out[at + 5] = continued ? 0x01 : 0x00;
        const uint64_t granule = any_end ? 0 : ~uint64_t{0};
        for (int i = 0; i < 8; ++i) out[at + 6 + i] = static_cast<uint8_t>(granule >> (8 * i));
        put_le32(out.data() + at + 18, sequence++);
        put_le32(out.data() + at + 22, 0);
        out[at + 26] = static_cast<uint8_t>(count);
        out.insert(out.end(), lacing.begin() + static_cast<std::ptrdiff_t>(first),
                   lacing.begin() + static_cast<std::ptrdiff_t>(first + count));
        for (size_t i = first; i < first + count; ++i) {
            out.insert(out.end(), data[i], data[i] + lacing[i]);
        }
        put_le32(out.data() + at + 22, ogg_crc(out.data() + at, out.size() - at));
        continued = !ends[first + count - 1];
        first += count;
    }
}

}  // namespace

bool add_ogg_comments(bytes& file, const std::vector<std::string>& comments) {
    std::vector<ogg_page> pages;
    if (!read_pages(file, pages)) return false;
    // The header packets, gathered from the pages until the last of them ends a page: Vorbis
    // has three (identification, comment, setup), Opus two (head, tags).
    std::vector<bytes> packets(1);
    size_t header_count = 0;
    size_t page = 0;
    bool ended = false;
    for (; page < pages.size() && !ended; ++page) {
        const uint8_t* base = file.data() + pages[page].at;
        const size_t segments = base[26];
        const uint8_t* body = base + pages[page].header;
        for (size_t i = 0; i < segments && !ended; ++i) {
            packets.back().insert(packets.back().end(), body, body + base[27 + i]);
            body += base[27 + i];
            if (base[27 + i] == 255) continue;  // the packet goes on
            if (packets.size() == 1) {
                const bytes& head = packets[0];
                if (head.size() >= 7 && std::memcmp(head.data(), "\x01vorbis", 7) == 0) {
                    header_count = 3;
                } else if (head.size() >= 8 && std::memcmp(head.data(), "OpusHead", 8) == 0) {
                    header_count = 2;
                } else {
                    return false;
                }
            }
            if (packets.size() == header_count) {
                if (i + 1 != segments) return false;  // audio shares the headers' last page
                ended = true;
            } else {
                packets.emplace_back();
            }
        }
    }
    // The headers must end, and the first page hold the first packet alone.
    if (!ended || pages[0].length != pages[0].header + packets[0].size()) return false;
    bytes& tags = packets[1];
    const bool vorbis = header_count == 3;
    const size_t list_at = vorbis ? 7 : 8;
    if (tags.size() < list_at ||
        std::memcmp(tags.data(), vorbis ? "\x03vorbis" : "OpusTags", list_at) != 0 ||
        !add_to_comment_list(tags, list_at, comments)) {
        return false;
    }

    bytes out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pages[0].length));
    uint32_t sequence = get_le32(file.data() + 18) + 1;
    write_header_pages(out, std::vector<bytes>(packets.begin() + 1, packets.end()),
                       file.data() + pages[1].at, sequence);
    for (size_t i = page; i < pages.size(); ++i) {
        const size_t at = out.size();
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(pages[i].at),
                   file.begin() + static_cast<std::ptrdiff_t>(pages[i].at + pages[i].length));
        put_le32(out.data() + at + 18, sequence++);
        put_le32(out.data() + at + 22, 0);
        put_le32(out.data() + at + 22, ogg_crc(out.data() + at, pages[i].length));
    }
    file.swap(out);
    return true;
}

bool add_flac_comments(bytes& file, const std::vector<std::string>& comments) {
    if (file.size() < 4 || std::memcmp(file.data(), "fLaC", 4) != 0) return false;
    // The metadata blocks: a byte of the last flag and the type, a 24-bit big-endian length.
    constexpr uint8_t vorbis_comment = 4;
    size_t at = 4;
    size_t comment_at = 0;
    size_t last_at = 0;
    for (bool last = false; !last;) {
        if (file.size() - at < 4) return false;
        last = (file[at] & 0x80) != 0;
        const size_t length = size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        if (file.size() - at - 4 < length) return false;
        if ((file[at] & 0x7F) == vorbis_comment && comment_at == 0) comment_at = at;
        last_at = at;
        at += 4 + length;
    }
    bytes block;
    size_t replaced_at = at;  // none: the new block goes after the last
    size_t replaced_length = 0;
    if (comment_at != 0) {
        replaced_at = comment_at;
        replaced_length = 4 + (size_t{file[comment_at + 1]} << 16 |
                               size_t{file[comment_at + 2]} << 8 | file[comment_at + 3]);
        block.assign(file.begin() + static_cast<std::ptrdiff_t>(comment_at + 4),
                     file.begin() + static_cast<std::ptrdiff_t>(comment_at + replaced_length));
    } else {
        block.assign(8, 0);  // no vendor, no comment
    }
    if (!add_to_comment_list(block, 0, comments) || block.size() >= (size_t{1} << 24)) {
        return false;
    }
    const bool was_last = comment_at != 0 ? comment_at == last_at : true;
    if (comment_at == 0) file[last_at] &= 0x7F;  // the new block comes after it
    bytes header = {static_cast<uint8_t>((was_last ? 0x80 : 0x00) | vorbis_comment),
                    static_cast<uint8_t>(block.size() >> 16),
                    static_cast<uint8_t>(block.size() >> 8), static_cast<uint8_t>(block.size())};
    block.insert(block.begin(), header.begin(), header.end());
    file.erase(file.begin() + static_cast<std::ptrdiff_t>(replaced_at),
               file.begin() + static_cast<std::ptrdiff_t>(replaced_at + replaced_length));
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(replaced_at), block.begin(),
                block.end());
    return true;
}

std::vector<std::string> loop_comments(frame_loop loop) {
    return {
        "LOOPSTART=" + std::to_string(loop.start),
        "LOOP_START=" + std::to_string(loop.start),
        "LOOPLENGTH=" + std::to_string(loop.length),
        "LOOPEND=" + std::to_string(loop.start + loop.length),
    };
}

bool sample_loop_chunk(const bytes& head, uint64_t length, frame_loop loop, uint32_t sample_rate,
                       bytes& chunk) {
    // RIFF, its size, WAVE, then chunks; the loop goes after the last of them.
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0 || get_le32(head.data() + 4) != length - 8) {
        return false;
    }
    for (uint64_t at = 12; at < length;) {
        if (at + 8 > head.size()) return false;
        if (std::memcmp(head.data() + at, "smpl", 4) == 0) return false;
        const uint64_t size = get_le32(head.data() + at + 4);
        at += 8 + size + (size & 1);
        if (at > length) return false;
    }
    if (loop.length == 0) return false;
    const uint64_t end = loop.start + loop.length - 1;
    if (end > 0xFFFFFFFFu || length + 68 - 8 > 0xFFFFFFFFu) return false;
    chunk.assign(8 + 60, 0);
    std::memcpy(chunk.data(), "smpl", 4);
    put_le32(chunk.data() + 4, 60);
    // Manufacturer and product 0, the sample period in nanoseconds, the MIDI unity note (middle
    // C), no pitch fraction, no SMPTE offset, one loop, no sampler data.
    put_le32(chunk.data() + 16, (1000000000u + sample_rate / 2) / sample_rate);
    put_le32(chunk.data() + 20, 60);
    put_le32(chunk.data() + 36, 1);
    // The loop: cue point 0, forward, its first and last frames, no fraction, for ever.
    put_le32(chunk.data() + 52, static_cast<uint32_t>(loop.start));
    put_le32(chunk.data() + 56, static_cast<uint32_t>(end));
    return true;
}

bool add_loop_tags(bytes& file, audio_format format, frame_loop loop, uint32_t sample_rate,
                   std::string& why) {
    if (loop.length == 0) {
        why = "the loop is empty";
        return false;
    }
    bool added = false;
    bytes chunk;
    switch (format) {
        case audio_format::ogg:
        case audio_format::opus:
            added = add_ogg_comments(file, loop_comments(loop));
            break;
        case audio_format::flac:
            added = add_flac_comments(file, loop_comments(loop));
            break;
        case audio_format::wav:
            added = sample_loop_chunk(file, file.size(), loop, sample_rate, chunk);
            if (added) {
                file.insert(file.end(), chunk.begin(), chunk.end());
                put_le32(file.data() + 4, static_cast<uint32_t>(file.size() - 8));
            }
            break;
        case audio_format::none:
            break;
    }
    if (!added) why = "the loop tags cannot be written into the file libsndfile made";
    return added;
}
