#pragma once

// The little pieces every directory reader reads: little-endian numbers, NUL-padded names, and
// reads that must be whole.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "directories/archive_directory.h"

inline uint16_t little_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t little_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline int32_t little_i32(const uint8_t* p) {
    return static_cast<int32_t>(little_u32(p));
}

// The bytes of a NUL-padded name of `n` bytes up to its first NUL.
inline std::string padded_name(const uint8_t* p, size_t n) {
    const void* nul = std::memchr(p, 0, n);
    const size_t length =
        nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    return std::string(reinterpret_cast<const char*>(p), length);
}

// Whether all `n` bytes at `offset` were read.
inline bool read_exactly(const read_at_function& read, uint8_t* destination, size_t n,
                         uint64_t offset) {
    return read(destination, n, offset) == static_cast<int64_t>(n);
}
