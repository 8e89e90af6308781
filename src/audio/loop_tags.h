#pragma once

// Loop tags in an encoded audio file, so that a player which loops the file itself (a source
// port through SDL_mixer or ZMusic) loops the song's loop: the Vorbis comments LOOPSTART,
// LOOP_START, LOOPLENGTH and LOOPEND in Ogg Vorbis, Ogg Opus and FLAC, a sampler chunk's loop in
// WAV.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/run_settings.h"

// A loop in sample frames at the file's rate: the frames [start, start + length) sound again
// and again once the file has played to start + length.
struct frame_loop {
    uint64_t start = 0;
    uint64_t length = 0;
};

// The comments a loop is told by in Ogg Vorbis, Ogg Opus and FLAC: LOOPSTART=start,
// LOOP_START=start (the name ZMusic reads too: one of its versions takes every value from the
// 12th character on, which cuts LOOPSTART's first digit but not LOOP_START's; SDL_mixer reads
// both as one), LOOPLENGTH=length and LOOPEND=start + length (the frame the loop jumps back
// at, as SDL_mixer reads it, so that whichever of LOOPLENGTH and LOOPEND a player takes gives
// the same loop).
// encoded_file.h adds them to the comment header as the file is written, the header's pages
// laid out again, every later page renumbered, every checksum made again; in FLAC, to its
// VORBIS_COMMENT block. The same file and loop give the same bytes.
std::vector<std::string> loop_comments(frame_loop loop);

// The `smpl` chunk that ends a WAV file, holding one forward loop played for ever, from frame
// start to frame start + length - 1 (the RIFF convention: the loop's end is its last frame).
// `head` is the finished file's first bytes (at least up to its last chunk header), `length`
// its length; the RIFF size then grows by the chunk's. False when the file is not laid out as
// libsndfile writes it, already holds a loop, or the loop is empty or past 32 bits.
bool sample_loop_chunk(const std::vector<uint8_t>& head, uint64_t length, frame_loop loop,
                       uint32_t sample_rate, std::vector<uint8_t>& chunk);

// Writes `loop` into the finished file `file` of `format` held whole in memory, as the encoder
// does while it writes (encoded_file.h): the comments of loop_comments, or a `smpl` chunk in
// WAV. False, with a short lower-case reason in `why`, when the file is not laid out as
// libsndfile writes it or the loop is empty.
bool add_loop_tags(std::vector<uint8_t>& file, audio_format format, frame_loop loop,
                   uint32_t sample_rate, std::string& why);

// Adds the comments ("KEY=value") to the comment header of the Ogg Vorbis or Opus stream in
// `file`. False when the file is not one stream of such pages or its headers do not end a page.
bool add_ogg_comments(std::vector<uint8_t>& file, const std::vector<std::string>& comments);

// Adds the comments to the VORBIS_COMMENT metadata block of the FLAC stream in `file`. False
// when the file does not begin with FLAC metadata blocks.
bool add_flac_comments(std::vector<uint8_t>& file, const std::vector<std::string>& comments);
