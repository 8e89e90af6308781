#pragma once

// Encodes stereo samples into an audio file in memory with libsndfile: 16-bit WAV or FLAC, Ogg
// Vorbis, or Ogg Opus.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/run_settings.h"

// The sample rate a format is rendered at: 48 kHz for Opus, which knows no other rate of CD
// quality, 44.1 kHz for the others.
uint32_t sample_rate_of(audio_format format);

// An audio file being encoded into memory, block by block, so that no song's samples are held
// whole. Not copied: libsndfile holds its address.
struct audio_encoder {
    struct memory_file {
        std::vector<uint8_t>* bytes = nullptr;
        int64_t at = 0;
    } memory;
    void* sndfile = nullptr;  // SNDFILE*
    audio_format format = audio_format::none;

    audio_encoder() = default;
    audio_encoder(const audio_encoder&) = delete;
    audio_encoder& operator=(const audio_encoder&) = delete;
    ~audio_encoder();
};

// Starts encoding into `file` (emptied) in `format`, stereo at `sample_rate`. `frames`, when
// not 0, is how many frames will come: a WAV file is then reserved at its size, never grown
// past it. False with a short lower-case reason in `why`.
bool begin_encoding(audio_encoder& encoder, uint32_t sample_rate, audio_format format,
                    uint64_t frames, std::vector<uint8_t>& file, std::string& why);

// Adds `frames` frames of `samples` (stereo interleaved, full scale ±1, clipped beyond it).
bool encode_frames(audio_encoder& encoder, const float* samples, size_t frames, std::string& why);

// Finishes the file. An Ogg file's stream serial number, which libsndfile draws at random, is
// set to a fixed one, so that the same samples give the same bytes.
bool finish_encoding(audio_encoder& encoder, std::string& why);

// Encodes `samples` whole, as the three above do, into `file`. An Ogg file's stream serial number,
// which libsndfile draws at random, is set to a fixed one, so that the same samples give the same
// bytes. False with a short lower-case reason in `why`.
bool encode_audio(const std::vector<float>& samples, uint32_t sample_rate, audio_format format,
                  std::vector<uint8_t>& file, std::string& why);

// The checksum of an Ogg page (its checksum field 0 while it is computed): CRC-32 of polynomial
// 0x04C11DB7, unreflected, from 0.
uint32_t ogg_crc(const uint8_t* data, size_t n);

// Sets the serial number of every page of the Ogg stream in `file` to `serial`, with each
// page's checksum made again. The pages of one stream share one serial, so the file stays one
// stream; false when the bytes are not Ogg pages.
bool set_ogg_serial(std::vector<uint8_t>& file, uint32_t serial);
