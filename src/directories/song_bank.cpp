/*
 * Recognises a song bank by the table in its last block and turns the used triples into directory
 * entries. Until the whole table has proved plausible, a failure means some other kind of file;
 * after that, an overlap or a missing signature refuses the input with a reason. The directory is
 * written only when both stages pass.
 */
#include "directories/song_bank.h"

#include <algorithm>
#include <cstring>

#include "directories/directory_bytes.h"

namespace {

constexpr size_t table_triples = song_bank_block / 12;  // 341; the last 4 bytes are unused

}  // namespace

directory_read read_song_bank(const read_at_function& read, uint64_t size,
                              archive_directory& directory, std::string& reason) {
    if (size < 2 * song_bank_block || size % song_bank_block != 0) {
        return directory_read::not_this_kind;
    }
    const uint64_t table_at = size - song_bank_block;
    uint8_t table[song_bank_block];
    if (read(table, sizeof table, table_at) != static_cast<int64_t>(sizeof table)) {
        return directory_read::not_this_kind;
    }
    std::vector<archive_entry> entries;
    for (size_t i = 0; i < table_triples; ++i) {
        const uint8_t* triple = table + 12 * i;
        const int32_t block = little_i32(triple);
        const int32_t length = little_i32(triple + 4);
        const int32_t flag = little_i32(triple + 8);
        if (block == 0 && length == 0 && flag == 0) continue;  // unused
        // A table of songs: anything else is some other file whose size is a multiple of 4096.
        if (block < 0 || length <= 0) return directory_read::not_this_kind;
        const uint64_t offset = static_cast<uint64_t>(block) * song_bank_block;
        // The first test keeps `table_at - offset` from wrapping. In a file of 12288 bytes the
        // table is at 8192, so a song at block 1 may hold up to 4096 bytes and one at block 2 is
        // turned down.
        if (offset >= table_at || static_cast<uint64_t>(length) > table_at - offset) {
            return directory_read::not_this_kind;
        }
        archive_entry entry;
        // The triple's place in the table, not a running count: unused triples leave gaps in the
        // numbers.
        entry.index = static_cast<uint32_t>(i);
        entry.offset = offset;
        entry.size = static_cast<uint64_t>(length);
        entries.push_back(entry);
    }
    if (entries.empty()) return directory_read::not_this_kind;

    // Sorting pointers leaves `entries` in table order; they stay valid because `entries` does not
    // change while they are used.
    std::vector<const archive_entry*> by_offset;
    by_offset.reserve(entries.size());
    for (const archive_entry& entry : entries) by_offset.push_back(&entry);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const archive_entry* a, const archive_entry* b) { return a->offset < b->offset; });
    // Comparing neighbours is enough because lengths are positive: if two entries overlap, some
    // neighbouring pair does. Two triples with the same offset are refused too, while songs that
    // just touch pass.
    for (size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i - 1]->offset + by_offset[i - 1]->size > by_offset[i]->offset) {
            reason = "entries " + std::to_string(by_offset[i - 1]->index) + " and " +
                     std::to_string(by_offset[i]->index) + " of its table overlap";
            return directory_read::refused;
        }
    }
    // Every entry of a song bank is a song: its bytes begin as an HMI song's signature does.
    for (const archive_entry& entry : entries) {
        uint8_t start[3];
        if (entry.size < sizeof start || read(start, sizeof start, entry.offset) != 3 ||
            std::memcmp(start, "HMI", sizeof start) != 0) {
            reason = "entry " + std::to_string(entry.index) + " of its table holds no song";
            return directory_read::refused;
        }
    }
    directory.kind = container_kind::bank;
    directory.entries = std::move(entries);
    return directory_read::found;
}
