#pragma once

// The song banks of TekWar and Witchaven (SONGS, W_SONGS): no header; songs start at multiples
// of 4096 bytes, and the last 4096 bytes are a table of little-endian 32-bit triples {block
// number (times 4096 gives the offset), length in bytes, a flag}, all-zero where unused. The
// game reads song i at the offset of triple i: the index is the game's name for the song.

#include <cstdint>

#include "directories/archive_directory.h"

constexpr uint64_t song_bank_block = 4096;

// Reads the table of the bank that `read` reads, of `size` bytes. A bank has no magic, so it is
// recognised by its table alone: the size a multiple of 4096, at least one used triple, every
// used one of a positive length and lying inside the songs before the table. Refused, with the
// reason, when such a table names entries that overlap or hold no song signature.
directory_read read_song_bank(const read_at_function& read, uint64_t size,
                              archive_directory& directory, std::string& reason);
