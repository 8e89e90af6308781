/*
 * Takes the encoder's bytes and passes them to an audio_output, changing them on the way by
 * format. A file goes through start_encoded_file, then write_encoded for each run of bytes, then
 * finish_encoded_file, all sharing one encoded_file. Ogg bytes are cut into pages and patched,
 * FLAC metadata is held back until the loop comments can be put in, and WAV bytes go straight
 * through while a copy of the head is kept for the loop chunk. All three end in put, which gathers
 * blocks, so the output may be incomplete until finish_encoded_file flushes.
 */
#include "audio/encoded_file.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_encode.h"

namespace {

// Written out in blocks of this much: libsndfile hands over a few hundred bytes at a time.
constexpr size_t block_bytes = size_t{1} << 16;

// The most of a file's first bytes kept: far more than any header libsndfile writes.
constexpr size_t head_bytes = size_t{1} << 16;

// The stream serial of every Ogg file written: any fixed number serves, one stream to a file.
constexpr uint32_t fixed_ogg_serial = 0x51554F52;  // "QUOR"

uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void put_le32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool refuse(encoded_file& file, const char* why) {
    file.why = why;
    return false;
}

// The pending bytes are dropped even when the write fails, so a failed file cannot be resumed; an
// empty buffer counts as success.
bool flush(encoded_file& file) {
    if (file.pending.empty()) return true;
    const bool written = file.output.write_at(file.output.context, file.pending_at,
                                              file.pending.data(), file.pending.size());
    file.pending.clear();
    return written || refuse(file, "the audio file could not be written");
}

// Writes `n` bytes at `offset` of the output, gathering neighbouring writes into blocks.
bool put(encoded_file& file, uint64_t offset, const uint8_t* data, size_t n) {
    if (n == 0) return true;
    // A write that starts elsewhere, such as a header being rewritten, forces out the block held
    // so far, since pending describes one unbroken range.
    const bool follows = offset == file.pending_at + file.pending.size();
    // With 65,000 bytes pending, a further 600 would make 65,600, over 65,536, so the 65,000 go
    // out first and the 600 start a new block.
    if (!follows || file.pending.size() + n > block_bytes) {
        if (!flush(file)) return false;
    }
    if (file.pending.empty()) {
        // Runs of a whole block or more skip the buffer; pending is empty here, so the order of
        // writes is kept.
        if (n >= block_bytes) {
            return file.output.write_at(file.output.context, offset, data, n) ||
                   refuse(file, "the audio file could not be written");
        }
        file.pending_at = offset;
    }
    file.pending.insert(file.pending.end(), data, data + n);
    return true;
}

// Keeps what falls in the file's first bytes.
void mirror_head(encoded_file& file, uint64_t at, const uint8_t* data, size_t n) {
    // Without this, an offset past head_bytes would make the copy length below wrap to a huge
    // number.
    if (at >= head_bytes) return;
    // A write of 100 bytes at 65,530 keeps its first 6.
    const size_t end = static_cast<size_t>(std::min<uint64_t>(at + n, head_bytes));
    if (file.head.size() < end) file.head.resize(end);
    std::memcpy(file.head.data() + at, data, end - static_cast<size_t>(at));
}

// One whole Ogg page: its serial fixed, then held with the headers until the loop's comments
// are laid in, or numbered on after them, and written.
bool take_ogg_page(encoded_file& file, uint8_t* page, size_t length) {
    put_le32(page + 14, fixed_ogg_serial);
    // Laying in comments can change how many pages the headers take, so later pages are counted
    // from next_sequence instead of keeping their own numbers.
    if (file.headers_out) put_le32(page + 18, file.next_sequence++);
    // The Ogg checksum is computed with its own field zero, and after the serial and sequence are
    // set, as it covers them.
    put_le32(page + 22, 0);
    put_le32(page + 22, ogg_crc(page, length));
    if (!file.loop || file.headers_out) {
        if (!put(file, file.written, page, length)) return false;
        file.written += length;
        return true;
    }
    const size_t segments = page[26];
    if (file.header_packets == 0) {
        const uint8_t* body = page + 27 + segments;
        const size_t size = length - 27 - segments;
        if (size >= 7 && std::memcmp(body, "\x01vorbis", 7) == 0) {
            file.header_packets = 3;
        } else if (size >= 8 && std::memcmp(body, "OpusHead", 8) == 0) {
            file.header_packets = 2;
        } else {
            return refuse(file, "the loop tags cannot be written into the file libsndfile made");
        }
    }
    // A segment shorter than 255 ends a packet: sizes 255, 255, 90 are one 600-byte packet, and a
    // page of nothing but 255s ends none.
    for (size_t i = 0; i < segments; ++i) file.packets_ended += page[27 + i] < 255 ? 1 : 0;
    file.headers.insert(file.headers.end(), page, page + length);
    // add_ogg_comments needs the header packets whole, so pages pile up until the count is
    // reached; it also refuses when audio begins on the last header page.
    if (file.packets_ended < file.header_packets) return true;
    if (!add_ogg_comments(file.headers, loop_comments(*file.loop))) {
        return refuse(file, "the loop tags cannot be written into the file libsndfile made");
    }
    // The pages after the headers are numbered on from the last of them.
    size_t last = 0;
    for (size_t at = 0; at < file.headers.size();) {
        last = at;
        size_t next = at + 27 + file.headers[at + 26];
        for (size_t i = 0; i < file.headers[at + 26]; ++i) next += file.headers[at + 27 + i];
        at = next;
    }
    file.next_sequence = get_le32(file.headers.data() + last + 18) + 1;
    file.headers_out = true;
    if (!put(file, 0, file.headers.data(), file.headers.size())) return false;
    file.written = file.headers.size();
    file.headers = std::vector<uint8_t>();
    return true;
}

bool write_ogg(encoded_file& file, const uint8_t* data, size_t n) {
    // Pages are patched and sent on once, so a write back into earlier bytes could not be
    // honoured.
    if (file.at != file.length) {
        return refuse(file, "libsndfile wrote an Ogg file out of order");
    }
    file.page.insert(file.page.end(), data, data + n);
    size_t at = 0;
    // Takes as many whole pages as have arrived; a partial one stays in file.page for the next
    // call, wherever it was cut.
    for (;;) {
        const size_t left = file.page.size() - at;
        if (left < 27) break;
        uint8_t* page = file.page.data() + at;
        if (std::memcmp(page, "OggS", 4) != 0) {
            return refuse(file, "libsndfile wrote an Ogg file of unknown pages");
        }
        const size_t segments = page[26];
        if (left < 27 + segments) break;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += page[27 + i];
        if (left < length) break;
        if (!take_ogg_page(file, page, length)) return false;
        at += length;
    }
    file.page.erase(file.page.begin(), file.page.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Where a FLAC file's metadata blocks end, once all of them are in `head`; 0 until then.
size_t flac_metadata_end(const std::vector<uint8_t>& head) {
    if (head.size() < 4) return 0;
    size_t at = 4;
    // at never passes head.size(), so the subtractions cannot wrap. A lone 34-byte block with the
    // last flag set gives 4 + 4 + 34 = 42.
    for (;;) {
        if (head.size() - at < 4) return 0;
        const bool last = (head[at] & 0x80) != 0;
        const size_t length = size_t{head[at + 1]} << 16 | size_t{head[at + 2]} << 8 | head[at + 3];
        if (head.size() - at - 4 < length) return 0;
        at += 4 + length;
        if (last) return at;
    }
}

// Writes the metadata with the loop's comments laid in; it keeps its length once laid out, as
// libsndfile only fills in the stream's facts when it closes the file.
bool put_flac_metadata(encoded_file& file) {
    // Starts again from the untagged copy in head on each call, so the comments are not added
    // twice when the header is rewritten.
    std::vector<uint8_t> tagged(file.head.begin(),
                                file.head.begin() + static_cast<std::ptrdiff_t>(file.metadata_end));
    // tagged_metadata is 0 on the first call. Later, a different length would overlap the frames
    // already placed or leave a gap before them, so it is refused.
    if (!add_flac_comments(tagged, loop_comments(*file.loop)) ||
        (file.tagged_metadata != 0 && tagged.size() != file.tagged_metadata)) {
        return refuse(file, "the loop tags cannot be written into the file libsndfile made");
    }
    file.tagged_metadata = tagged.size();
    return put(file, 0, tagged.data(), tagged.size());
}

bool write_tagged_flac(encoded_file& file, const uint8_t* data, size_t n) {
    if (file.metadata_end == 0) {
        // Gathered until the metadata is whole, which comes before any frame.
        if (file.at + n > head_bytes) {
            return refuse(file, "the loop tags cannot be written into the file libsndfile made");
        }
        const size_t end = static_cast<size_t>(file.at) + n;
        if (file.head.size() < end) file.head.resize(end);
        std::memcpy(file.head.data() + file.at, data, n);
        file.metadata_end = flac_metadata_end(file.head);
        if (file.metadata_end == 0) return true;
        if (!put_flac_metadata(file)) return false;
        // This write may have carried frames past the metadata; they go right after the tagged
        // metadata, as metadata_end + shift equals tagged_metadata.
        const size_t after = file.head.size() - file.metadata_end;
        const uint64_t shift = file.tagged_metadata - file.metadata_end;
        if (!put(file, file.metadata_end + shift, file.head.data() + file.metadata_end, after)) {
            return false;
        }
        file.head.resize(file.metadata_end);
        return true;
    }
    const uint64_t end = file.at + n;
    if (file.at < file.metadata_end) {
        // A rewrite may straddle the end of the metadata: the part below it updates head and the
        // metadata is written whole again, then the rest goes to where the frames begin.
        const size_t below = static_cast<size_t>(std::min<uint64_t>(end, file.metadata_end));
        std::memcpy(file.head.data() + file.at, data, below - static_cast<size_t>(file.at));
        if (!put_flac_metadata(file)) return false;
        data += below - file.at;
        n -= below - static_cast<size_t>(file.at);
        if (n == 0) return true;
        return put(file, file.tagged_metadata, data, n);
    }
    // Frames move by the growth of the metadata: with 100 bytes grown to 180, offset 300 lands at
    // 380.
    return put(file, file.at - file.metadata_end + file.tagged_metadata, data, n);
}

}  // namespace

bool start_encoded_file(encoded_file& file, const audio_output& output, audio_format format,
                        uint32_t sample_rate, const std::optional<frame_loop>& loop) {
    file = encoded_file{};
    file.output = output;
    file.format = format;
    file.sample_rate = sample_rate;
    file.loop = loop;
    if (!output.set_length(output.context, 0)) {
        file.why = "the audio file could not be written";
        return false;
    }
    return true;
}

bool write_encoded(encoded_file& file, const uint8_t* data, size_t n) {
    bool written = true;
    switch (file.format) {
        case audio_format::ogg:
        case audio_format::opus:
            written = write_ogg(file, data, n);
            break;
        case audio_format::flac:
            written = file.loop ? write_tagged_flac(file, data, n) : put(file, file.at, data, n);
            break;
        case audio_format::wav:
        case audio_format::none:
            mirror_head(file, file.at, data, n);
            written = put(file, file.at, data, n);
            break;
    }
    if (!written) return false;
    file.at += n;
    // A header rewrite lies below the end, so the length keeps its largest value.
    file.length = std::max(file.length, file.at);
    return true;
}

bool finish_encoded_file(encoded_file& file, std::string& why) {
    bool finished = true;
    switch (file.format) {
        case audio_format::ogg:
        case audio_format::opus:
            // Bytes left here are a page that never became whole.
            if (!file.page.empty()) {
                finished = refuse(file, "libsndfile wrote an Ogg file of unknown pages");
            } else if (file.loop && !file.headers_out) {
                finished =
                    refuse(file, "the loop tags cannot be written into the file libsndfile made");
            }
            break;
        case audio_format::flac:
            // Metadata that never completed is still in head, and none of it has reached the
            // output.
            if (file.loop && file.metadata_end == 0) {
                finished =
                    refuse(file, "the loop tags cannot be written into the file libsndfile made");
            }
            break;
        case audio_format::wav:
        case audio_format::none:
            if (file.loop) {
                std::vector<uint8_t> chunk;
                uint8_t riff_size[4];
                finished =
                    sample_loop_chunk(file.head, file.length, *file.loop, file.sample_rate,
                                      chunk) ||
                    refuse(file, "the loop tags cannot be written into the file libsndfile made");
                if (finished) {
                    // The RIFF size leaves out the file's first 8 bytes: 1,044 bytes with the
                    // 68-byte chunk give 1,104.
                    put_le32(riff_size, static_cast<uint32_t>(file.length + chunk.size() - 8));
                    // The jump back to offset 4 makes put flush the chunk, and the four size bytes
                    // wait for the flush below.
                    finished = put(file, file.length, chunk.data(), chunk.size()) &&
                               put(file, 4, riff_size, 4);
                }
            }
            break;
    }
    finished = finished && flush(file);
    if (!finished) why = file.why;
    return finished;
}
