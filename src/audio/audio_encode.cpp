#include "audio/audio_encode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "audio/render_libraries.h"

namespace {

// The file being written, for libsndfile's virtual I/O: it seeks back to finish a header.
using memory_file = audio_encoder::memory_file;

sf_count_t memory_length(void* data) {
    return static_cast<sf_count_t>(static_cast<memory_file*>(data)->bytes->size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* data) {
    memory_file& file = *static_cast<memory_file*>(data);
    sf_count_t to = offset;
    if (whence == SEEK_CUR) to += file.at;
    if (whence == SEEK_END) to += static_cast<sf_count_t>(file.bytes->size());
    if (to < 0) return -1;
    file.at = to;
    return to;
}

sf_count_t memory_read(void* destination, sf_count_t count, void* data) {
    memory_file& file = *static_cast<memory_file*>(data);
    const sf_count_t size = static_cast<sf_count_t>(file.bytes->size());
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file.at));
    if (n > 0) std::memcpy(destination, file.bytes->data() + file.at, static_cast<size_t>(n));
    file.at += n;
    return n;
}

sf_count_t memory_write(const void* source, sf_count_t count, void* data) {
    memory_file& file = *static_cast<memory_file*>(data);
    const size_t end = static_cast<size_t>(file.at + count);
    try {
        if (end > file.bytes->size()) file.bytes->resize(end);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::memcpy(file.bytes->data() + file.at, source, static_cast<size_t>(count));
    file.at += count;
    return count;
}

sf_count_t memory_tell(void* data) {
    return static_cast<memory_file*>(data)->at;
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

void put_le(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The stream serial of every file written: any fixed number serves, one stream to a file.
constexpr uint32_t fixed_ogg_serial = 0x51554F52;  // "QUOR"

}  // namespace

uint32_t sample_rate_of(audio_format format) {
    return format == audio_format::opus ? 48000 : 44100;
}

uint32_t ogg_crc(const uint8_t* data, size_t n) {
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

bool set_ogg_serial(std::vector<uint8_t>& file, uint32_t serial) {
    size_t at = 0;
    while (at < file.size()) {
        // A page: "OggS", version, type, granule (8), serial (4), sequence (4), checksum (4),
        // the segment count and table, then the segments.
        if (file.size() - at < 27 || std::memcmp(file.data() + at, "OggS", 4) != 0) return false;
        const size_t segments = file[at + 26];
        if (file.size() - at < 27 + segments) return false;
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments; ++i) length += file[at + 27 + i];
        if (file.size() - at < length) return false;
        uint8_t* page = file.data() + at;
        put_le(page + 14, serial);
        put_le(page + 22, 0);
        put_le(page + 22, ogg_crc(page, length));
        at += length;
    }
    return true;
}

audio_encoder::~audio_encoder() {
    if (sndfile != nullptr) render_api().sf_close(static_cast<SNDFILE*>(sndfile));
}

bool begin_encoding(audio_encoder& encoder, uint32_t sample_rate, audio_format format,
                    uint64_t frames, std::vector<uint8_t>& file, std::string& why) {
    file.clear();
    if (!load_render_libraries(why)) return false;
    if (format == audio_format::wav && frames != 0) {
        // The header libsndfile writes, and 4 bytes a frame.
        try {
            file.reserve(
                static_cast<size_t>(std::min<uint64_t>(frames, uint64_t{1} << 32) * 4 + 256));
        } catch (const std::bad_alloc&) {
            why = "not enough memory for the audio file";
            return false;
        }
    }
    encoder.memory = {&file, 0};
    encoder.format = format;
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    info.samplerate = static_cast<int>(sample_rate);
    info.channels = 2;
    info.format = sndfile_format(format);
    SNDFILE* out = render_api().sf_open_virtual(&io, SFM_WRITE, &info, &encoder.memory);
    if (out == nullptr) {
        why = std::string("libsndfile cannot write it: ") + render_api().sf_strerror(nullptr);
        return false;
    }
    render_api().sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    encoder.sndfile = out;
    return true;
}

bool encode_frames(audio_encoder& encoder, const float* samples, size_t frames, std::string& why) {
    SNDFILE* out = static_cast<SNDFILE*>(encoder.sndfile);
    const sf_count_t n = static_cast<sf_count_t>(frames);
    if (n == 0 || render_api().sf_writef_float(out, samples, n) == n) return true;
    why = std::string("libsndfile could not encode it: ") + render_api().sf_strerror(out);
    return false;
}

bool finish_encoding(audio_encoder& encoder, std::string& why) {
    SNDFILE* out = static_cast<SNDFILE*>(encoder.sndfile);
    encoder.sndfile = nullptr;
    if (render_api().sf_close(out) != 0) {
        why = "libsndfile could not finish the file";
        return false;
    }
    if (encoder.format == audio_format::ogg || encoder.format == audio_format::opus) {
        if (!set_ogg_serial(*encoder.memory.bytes, fixed_ogg_serial)) {
            why = "libsndfile wrote an Ogg file of unknown pages";
            return false;
        }
    }
    return true;
}

bool encode_audio(const std::vector<float>& samples, uint32_t sample_rate, audio_format format,
                  std::vector<uint8_t>& file, std::string& why) {
    audio_encoder encoder;
    return begin_encoding(encoder, sample_rate, format, samples.size() / 2, file, why) &&
           encode_frames(encoder, samples.data(), samples.size() / 2, why) &&
           finish_encoding(encoder, why);
}
