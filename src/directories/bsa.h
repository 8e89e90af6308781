#pragma once

// Daggerfall's BSA archives, such as ARENA2/MIDI.BSA, which holds its HMI songs: a
// little-endian 16-bit record count at offset 0 and a 16-bit type at offset 2 (0x0100: named
// records, 0x0200: numbered ones); the records' data back to back from offset 4; and the
// directory in the file's last bytes, one entry per record in the records' order: a 14-byte
// NUL-padded name (`GDAY___D.HMI`) and a 32-bit size for named records, or a 32-bit id and a
// 32-bit size for numbered ones.
//
// There is no magic, so a BSA is known by its layout fitting the file exactly: the type one of
// the two, at least one record, none of negative size, and the records' sizes summing to the
// bytes between offset 4 and the directory, which ends at the end of the file. A stream cannot
// be followed as a BSA, since its directory comes last.

#include <cstdint>
#include <string>

#include "directories/archive_directory.h"

// Reads the directory of a BSA of named records that `read` reads, of `size` bytes; each entry
// has the record's name and its place in the directory as its index. Refused, with the reason,
// when the header is a BSA's and the first record begins as a song does ("HMI"), but the
// directory does not fit; not of this kind when it does not fit otherwise, as the file is then
// most likely not a BSA at all.
directory_read read_named_bsa(const read_at_function& read, uint64_t size,
                              archive_directory& directory, std::string& reason);

// The same for a BSA of numbered records: each entry has no name, and the record's id as its
// index, the game's name for the record.
directory_read read_numbered_bsa(const read_at_function& read, uint64_t size,
                                 archive_directory& directory, std::string& reason);
