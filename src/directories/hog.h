#pragma once

// Descent's HOG archives: the magic "DHF" (or "D2X" for D2X-XL's), then each entry's 13-byte
// NUL-padded name, its little-endian 32-bit size, and its data, one after the other to the end
// of the file. There is no table: the entries are found by walking them. In a "D2X" archive a
// negative size means a 256-byte NUL-padded long name follows, and the data's size is the
// size's magnitude.

#include <cstdint>

#include "directories/archive_directory.h"

// Walks the HOG that `read` reads, of `size` bytes. Found only when every entry lies inside the
// input and the walk ends exactly at its end; refused, with the reason, when the magic is there
// but the walk does not hold together.
directory_read read_hog(const read_at_function& read, uint64_t size, archive_directory& directory,
                        std::string& reason);
