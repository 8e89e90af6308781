#pragma once

// How a format reads a song it walks, wherever the song lies: in memory, in a file at offsets,
// or ahead in a stream's look-back.

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to n bytes at offset off, counted from the song's signature, into dst, and returns
// how many it read: fewer than n only where the input ends.
using song_bytes_reader = std::function<size_t(uint64_t off, uint8_t* dst, size_t n)>;
