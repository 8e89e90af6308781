#pragma once

// Descent's HOG archives: the magic "DHF" (or "D2X" for D2X-XL's), then each entry's 13-byte
// NUL-padded name, its little-endian 32-bit size, and its data, one after the other to the end
// of the file. There is no table: the entries are found by walking them. In a "D2X" archive a
// negative size means a 256-byte NUL-padded long name follows, and the data's size is the
// size's magnitude.

#include <cstdint>
#include <functional>
#include <string>

#include "directories/archive_directory.h"

// Walks the HOG that `read` reads, of `size` bytes. Found only when every entry lies inside the
// input and the walk ends exactly at its end; refused, with the reason, when the magic is there
// but the walk does not hold together.
directory_read read_hog(const read_at_function& read, uint64_t size, archive_directory& directory,
                        std::string& reason);

// A HOG followed through a stream, which cannot be read ahead: each entry is known once its
// header has passed, before its data, so a song at it can be named as the scan meets it. That
// the walk ends at the end of the input is known only at the end.
struct hog_follower {
    bool d2x = false;
    bool stopped = false;    // the walk broke or went past most_directory_entries: no more entries
    uint64_t next = 3;       // where the header (or long name) being gathered begins
    std::string pending;     // its bytes so far
    bool long_name = false;  // gathering a D2X long name, after `current`'s header
    archive_entry current;
    uint32_t count = 0;
    std::function<void(const archive_entry&)> on_entry;  // told each entry as its header passes
};

// Whether the input's first bytes `start` (at least 3) are a HOG's magic; sets up `follower`.
bool start_hog_follow(hog_follower& follower, const uint8_t* start);

// Follows the walk through the input's bytes [offset, offset + n), handed on in order.
void follow_hog(hog_follower& follower, const uint8_t* data, size_t n, uint64_t offset);

// The input ended at `end`: why the walk does not hold, or "" when it ended there exactly.
std::string end_hog_follow(const hog_follower& follower, uint64_t end);
