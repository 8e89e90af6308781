#pragma once

// Encodes stereo samples into an audio file with libsndfile: 16-bit WAV or FLAC, Ogg
// Vorbis, or Ogg Opus.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/encoded_file.h"
#include "audio/loop_tags.h"
#include "settings/run_settings.h"

// The sample rate a format is rendered at: 48 kHz for Opus, which knows no other rate of CD
// quality, 44.1 kHz for the others.
uint32_t sample_rate_of(audio_format format);

// An audio file being encoded, block by block, into an audio_output, so that neither the song's
// samples nor its file are held whole. Not copied: libsndfile holds its address.
struct audio_encoder {
    encoded_file file;
    void* sndfile = nullptr;  // SNDFILE*
    // Each sample is multiplied by `gain` before it is encoded; `peak` is the largest magnitude
    // of the samples handed over so far, before the gain.
    float gain = 1.0f;
    float peak = 0.0f;
    uint64_t frames = 0;  // encoded so far

    audio_encoder() = default;
    audio_encoder(const audio_encoder&) = delete;
    audio_encoder& operator=(const audio_encoder&) = delete;
    ~audio_encoder();
};

// Starts encoding into `output` (emptied) in `format`, stereo at `sample_rate`, samples scaled
// by `gain`. With `loop`, the file carries loop tags for a player that loops it itself (the
// comments of loop_comments in Ogg and FLAC, a `smpl` chunk in WAV). An Ogg file's stream serial
// number, which libsndfile draws at random, is set to a fixed one, so that the same samples
// give the same bytes. False with a short lower-case reason in `why`.
bool begin_encoding(audio_encoder& encoder, uint32_t sample_rate, audio_format format,
                    const audio_output& output, std::string& why,
                    const std::optional<frame_loop>& loop = std::nullopt, float gain = 1.0f);

// Adds `frames` frames of `samples` (stereo interleaved, full scale ±1 after the gain, clipped
// beyond it).
bool encode_frames(audio_encoder& encoder, const float* samples, size_t frames, std::string& why);

// Finishes the file.
bool finish_encoding(audio_encoder& encoder, std::string& why);

// Encodes `samples` whole, as the three above do, into `file`. False with a short lower-case
// reason in `why`.
bool encode_audio(const std::vector<float>& samples, uint32_t sample_rate, audio_format format,
                  std::vector<uint8_t>& file, std::string& why);

// The checksum of an Ogg page (its checksum field 0 while it is computed): CRC-32 of polynomial
// 0x04C11DB7, unreflected, from 0.
uint32_t ogg_crc(const uint8_t* data, size_t n);

// Sets the serial number of every page of the Ogg stream in `file` to `serial`, with each
// page's checksum made again. The pages of one stream share one serial, so the file stays one
// stream; false when the bytes are not Ogg pages.
bool set_ogg_serial(std::vector<uint8_t>& file, uint32_t serial);
