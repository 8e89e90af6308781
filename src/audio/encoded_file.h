#pragma once

// The file libsndfile encodes, on its way to an audio_output: written through in large blocks,
// each Ogg page given a fixed stream serial number (libsndfile draws one at random), and loop
// tags laid into the headers as they pass (loop_tags.h), so that the file is made in one pass
// in bounded memory. libsndfile writes an Ogg file's pages in order, and a WAV or FLAC file in
// order but for its header, which it comes back to fix when it closes the file; it never reads
// back what it wrote. Those are the only ways in which the bytes may come.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "audio/loop_tags.h"
#include "settings/run_settings.h"

struct encoded_file {
    audio_output output;
    audio_format format = audio_format::none;
    std::optional<frame_loop> loop;  // the loop to tag, when there is one
    uint32_t sample_rate = 0;
    uint64_t at = 0;      // libsndfile's position in the file it writes
    uint64_t length = 0;  // that file's length
    // Bytes on their way out: [pending_at, pending_at + pending.size()) of the output.
    std::vector<uint8_t> pending;
    uint64_t pending_at = 0;
    // The file's first bytes as libsndfile wrote them: a WAV file's chunk headers, a FLAC file's
    // metadata blocks.
    std::vector<uint8_t> head;
    // Ogg: the page being gathered, and the header pages held until the last header packet
    // ends (with loop tags), then the sequence number of the next page and the bytes out.
    std::vector<uint8_t> page;
    std::vector<uint8_t> headers;
    size_t header_packets = 0;  // 3 for Vorbis, 2 for Opus; 0 until the first page
    size_t packets_ended = 0;
    bool headers_out = false;
    uint32_t next_sequence = 0;
    uint64_t written = 0;
    // FLAC with loop tags: where its metadata ends (0 until it is whole), and the bytes the tags
    // add before the frames.
    size_t metadata_end = 0;
    size_t tagged_metadata = 0;
    std::string why;  // why a write was refused
};

// Starts `file` (its output emptied) for a file of `format` at `sample_rate`, tagged with `loop`
// when given. False when the output cannot be emptied.
bool start_encoded_file(encoded_file& file, const audio_output& output, audio_format format,
                        uint32_t sample_rate, const std::optional<frame_loop>& loop);

// Takes `n` bytes libsndfile writes at `file.at`, and moves it on. False with a short
// lower-case reason in `file.why` when the output fails or the bytes come otherwise than
// libsndfile lays them out.
bool write_encoded(encoded_file& file, const uint8_t* data, size_t n);

// Writes what is still held, and a WAV file's loop. False with a short lower-case reason in
// `why`.
bool finish_encoded_file(encoded_file& file, std::string& why);
