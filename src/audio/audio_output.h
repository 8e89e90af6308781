#pragma once

// Where an encoded audio file goes: a file written at offsets (a temporary beside the song's
// name) or memory. The encoder writes its bytes as they are made and never reads them back, so
// that no song's file is held whole.

#include <cstddef>
#include <cstdint>
#include <vector>

struct audio_output {
    void* context = nullptr;
    // Writes all `n` bytes at `offset`, the file growing as needed. False on failure.
    bool (*write_at)(void* context, uint64_t offset, const uint8_t* data, size_t n) = nullptr;
    // Makes the file exactly `length` bytes long. False on failure.
    bool (*set_length)(void* context, uint64_t length) = nullptr;
};

// An output into `bytes`, which must outlive it.
audio_output memory_audio_output(std::vector<uint8_t>& bytes);
