#pragma once

// Encodes stereo samples into an audio file in memory with libsndfile: 16-bit WAV or FLAC, Ogg
// Vorbis, or Ogg Opus.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_settings.h"

// The sample rate a format is rendered at: 48 kHz for Opus, which knows no other rate of CD
// quality, 44.1 kHz for the others.
uint32_t sample_rate_of(audio_format format);

// Encodes `samples` (stereo interleaved, full scale ±1, clipped beyond it) at `sample_rate` into
// `file`. An Ogg file's stream serial number, which libsndfile draws at random, is set to a
// fixed one, so that the same samples give the same bytes. False with a short lower-case reason
// in `why`.
bool encode_audio(const std::vector<float>& samples, uint32_t sample_rate, audio_format format,
                  std::vector<uint8_t>& file, std::string& why);

// Sets the serial number of every page of the Ogg stream in `file` to `serial`, with each
// page's checksum made again. The pages of one stream share one serial, so the file stays one
// stream; false when the bytes are not Ogg pages.
bool set_ogg_serial(std::vector<uint8_t>& file, uint32_t serial);
