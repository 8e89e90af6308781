/*
 * Turns blocks of stereo float samples into an audio file by driving libsndfile, whose output
 * comes back through the virtual I/O callbacks into the encoder's encoded_file. begin_encoding
 * must succeed first, then encode_frames may run repeatedly, and finish_encoding closes libsndfile
 * before it completes the file. The encoder carries the state between these calls: the open
 * handle, gain, peak and frame count. When a step fails, a reason already recorded in the
 * encoded_file is reported ahead of libsndfile's own. The Ogg helpers work separately, on a stream
 * held whole in memory.
 */
#include "audio/audio_encode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "audio/render_libraries.h"

namespace {

// libsndfile's virtual I/O, onto the file on its way out: it seeks back to finish a header, and
// never reads.
sf_count_t file_length(void* data) {
    return static_cast<sf_count_t>(static_cast<encoded_file*>(data)->length);
}

// With a length of 100, an offset of -10 from SEEK_END moves to 90. A target before the start
// returns -1 and leaves the position as it was; one past the end is accepted here.
sf_count_t file_seek(sf_count_t offset, int whence, void* data) {
    encoded_file& file = *static_cast<encoded_file*>(data);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to += static_cast<sf_count_t>(file.at);
    if (whence == SEEK_END) to += static_cast<sf_count_t>(file.length);
    if (to < 0) return -1;
    file.at = static_cast<uint64_t>(to);
    return to;
}

sf_count_t file_read(void*, sf_count_t, void*) {
    return 0;
}

// All or nothing: a failed write reports 0 bytes, which libsndfile sees as a short write, and
// never a partial count.
sf_count_t file_write(const void* source, sf_count_t count, void* data) {
    if (count <= 0) return 0;
    encoded_file& file = *static_cast<encoded_file*>(data);
    return write_encoded(file, static_cast<const uint8_t*>(source), static_cast<size_t>(count))
               ? count
               : 0;
}

sf_count_t file_tell(void* data) {
    return static_cast<sf_count_t>(static_cast<encoded_file*>(data)->at);
}

int sndfile_format(audio_format format) {
    switch (format) {
        case audio_format::flac:
            return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        case audio_format::ogg:
            return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
        case audio_format::opus:
            return SF_FORMAT_OGG | SF_FORMAT_OPUS;
        case audio_format::wav:
        case audio_format::none:
            break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

// Least significant byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01.
void put_le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint32_t sample_rate_of(audio_format format) {
    return format == audio_format::opus ? 48000 : 44100;
}

uint32_t ogg_crc(const uint8_t* data, size_t n) {
    // Built once, on the first call. Entry i is what the byte i leaves after eight shifts: for i =
    // 1 the bit reaches the top after seven, and the eighth gives 0x04C11DB7.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// Pages are changed in place as they are found, so a false return leaves those before the bad one
// already rewritten. An empty file gives true.
bool set_ogg_serial(std::vector<uint8_t>& file, uint32_t serial) {
    size_t at = 0;
    while (at < file.size()) {
        // A page: "OggS", version, type, granule (8), serial (4), sequence (4), checksum (4),
        // the segment count and table, then the segments.
        if (file.size() - at < 27 || std::memcmp(file.data() + at, "OggS", 4) != 0) return false;
        const size_t segments = file[at + 26];
        if (file.size() - at < 27 + segments) return false;
        size_t length = 27 + segments;
        // The table's bytes are the segment lengths: two segments of 255 and 10 make a page of 27
        // + 2 + 265 = 294 bytes.
        for (size_t i = 0; i < segments; ++i) length += file[at + 27 + i];
        if (file.size() - at < length) return false;
        uint8_t* page = file.data() + at;
        put_le(page + 14, serial);
        // The checksum covers the whole page, its own field and the serial included, so the serial
        // goes in first and the field is zeroed before the sum is taken.
        put_le(page + 22, 0);
        put_le(page + 22, ogg_crc(page, length));
        at += length;
    }
    return true;
}

// Closes an encoding that was begun but not finished. The members outlive this body, so the
// callbacks can still reach `file` while libsndfile closes.
audio_encoder::~audio_encoder() {
    if (sndfile != nullptr) render_api().sf_close(static_cast<SNDFILE*>(sndfile));
}

bool begin_encoding(audio_encoder& encoder, uint32_t sample_rate, audio_format format,
                    const audio_output& output, std::string& why,
                    const std::optional<frame_loop>& loop, float gain) {
    if (!load_render_libraries(why)) return false;
    if (!start_encoded_file(encoder.file, output, format, sample_rate, loop)) {
        why = encoder.file.why;
        return false;
    }
    encoder.gain = gain;
    encoder.peak = 0.0f;
    encoder.frames = 0;
    SF_VIRTUAL_IO io{file_length, file_seek, file_read, file_write, file_tell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = 2;
    info.format = sndfile_format(format);
    SNDFILE* out = render_api().sf_open_virtual(&io, SFM_WRITE, &info, &encoder.file);
    if (out == nullptr) {
        why = encoder.file.why.empty()
                  ? std::string("libsndfile cannot write it: ") + render_api().sf_strerror(nullptr)
                  : encoder.file.why;
        return false;
    }
    // Without clipping, samples beyond full scale can wrap around when converted to 16-bit
    // integers.
    render_api().sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    encoder.sndfile = out;
    return true;
}

bool encode_frames(audio_encoder& encoder, const float* samples, size_t frames, std::string& why) {
    SNDFILE* out = static_cast<SNDFILE*>(encoder.sndfile);
    float peak = encoder.peak;
    // Two samples a frame. A NaN compares false, so std::max keeps the peak it had.
    for (size_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
    encoder.peak = peak;
    bool encoded = true;
    if (encoder.gain == 1.0f) {
        const sf_count_t n = static_cast<sf_count_t>(frames);
        encoded = n == 0 || render_api().sf_writef_float(out, samples, n) == n;
    } else {
        // The caller's samples are const, so they are scaled through a small stack block: 600
        // frames go out as 256, 256 and 88.
        float scaled[2 * 256];
        for (size_t done = 0; encoded && done < frames;) {
            const size_t n = std::min<size_t>(frames - done, 256);
            for (size_t i = 0; i < 2 * n; ++i) scaled[i] = samples[2 * done + i] * encoder.gain;
            encoded = render_api().sf_writef_float(out, scaled, static_cast<sf_count_t>(n)) ==
                      static_cast<sf_count_t>(n);
            done += n;
        }
    }
    if (encoded) {
        encoder.frames += frames;
        return true;
    }
    why = encoder.file.why.empty()
              ? std::string("libsndfile could not encode it: ") + render_api().sf_strerror(out)
              : encoder.file.why;
    return false;
}

bool finish_encoding(audio_encoder& encoder, std::string& why) {
    SNDFILE* out = static_cast<SNDFILE*>(encoder.sndfile);
    // Cleared before the close, so that the destructor does not close the handle again, whichever
    // way this function returns.
    encoder.sndfile = nullptr;
    // libsndfile writes a FLAC file's metadata with its first frame: a song of no length gets
    // its metadata all the same, a FLAC file of no samples rather than an empty file.
    if (encoder.file.format == audio_format::flac && encoder.frames == 0) {
        render_api().sf_command(out, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
    if (render_api().sf_close(out) != 0) {
        why = encoder.file.why.empty() ? "libsndfile could not finish the file" : encoder.file.why;
        return false;
    }
    // A close that reports success is not enough: a reason recorded by the file still fails the
    // encoding.
    if (!encoder.file.why.empty()) {
        why = encoder.file.why;
        return false;
    }
    // Comes after the close, since libsndfile may still write or seek back to the header while
    // closing.
    return finish_encoded_file(encoder.file, why);
}

// Interleaved samples are halved into frames, so an odd last one is dropped: 5 floats give 2
// frames. The first step that fails skips the rest, and the encoder's destructor closes what was
// opened.
bool encode_audio(const std::vector<float>& samples, uint32_t sample_rate, audio_format format,
                  std::vector<uint8_t>& file, std::string& why) {
    audio_encoder encoder;
    return begin_encoding(encoder, sample_rate, format, memory_audio_output(file), why) &&
           encode_frames(encoder, samples.data(), samples.size() / 2, why) &&
           finish_encoding(encoder, why);
}
