/*
 * Finds which kind of archive an input is and lists its entries by trying a fixed table of readers
 * in order. The first reader that finds or refuses a directory ends the search; a found one with
 * named entries is then searched for a song list, which is applied to the directory. The small
 * lookups at the end answer from the same table, so a row is the one place where a container's
 * traits are set.
 */
#include "directories/archive_directory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "directories/bsa.h"
#include "directories/hog.h"
#include "directories/song_bank.h"
#include "directories/song_list.h"
#include "inputs/input_reads.h"

namespace {

// A song list larger than this is no list of songs (Descent's holds 30 lines).
constexpr uint64_t most_song_list_bytes = uint64_t{64} << 10;

// The input's first bytes, read once for all the readers, whose magic and headers lie there.
constexpr size_t head_size = 32;

// Ignores the case of the stored name only, so `song_list_entry` has to be lower case to match.
// The cast matters because std::tolower is undefined for negative char values, which stored bytes
// may give.
bool is_song_list(const std::string& name) {
    const std::string wanted = song_list_entry;
    if (name.size() != wanted.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
    }
    return true;
}

// Uses the first entry that has the list's name and an acceptable size; an oversized one is passed
// over and the search goes on. A failed or short read leaves the directory as it was, since the
// list only adds to it.
void read_song_list(const read_at_function& read, archive_directory& directory) {
    for (const archive_entry& entry : directory.entries) {
        if (!is_song_list(entry.name) || entry.size > most_song_list_bytes) continue;
        std::string text(static_cast<size_t>(entry.size), '\0');
        if (read(reinterpret_cast<uint8_t*>(&text[0]), text.size(), entry.offset) !=
            static_cast<int64_t>(text.size())) {
            return;
        }
        apply_song_list(text, directory);
        return;
    }
}

}  // namespace

const std::vector<container_reader>& container_readers() {
    // Built once, on the first call, and kept for the whole run, so the row pointers container_of
    // returns stay valid.
    static const std::vector<container_reader> readers = {
        {container_kind::hog, "hog", "its HOG directory", true, nullptr, read_hog, true},
        {container_kind::bank, "bank", "its song bank table", false, ".hmp", read_song_bank, false},
        {container_kind::bsa, "bsa", "its BSA directory", true, nullptr, read_named_bsa, false},
        {container_kind::numbered_bsa, "bsa", "its BSA directory", false, ".hmi", read_numbered_bsa,
         false},
    };
    return readers;
}

const container_reader* container_of(container_kind kind) {
    for (const container_reader& reader : container_readers()) {
        if (reader.kind == kind) return &reader;
    }
    return nullptr;
}

archive_directory read_directory(const read_at_function& read, uint64_t size) {
    uint8_t head[head_size];
    const size_t head_end = static_cast<size_t>(std::min<uint64_t>(size, head_size));
    const bool head_read =
        head_end > 0 && read(head, head_end, 0) == static_cast<int64_t>(head_end);
    // Serves a read from the head only when it lies wholly inside: 4 bytes at offset 30 of a
    // 32-byte head go to `read`, as 4 > 32 - 30. Testing the offset first keeps that subtraction
    // from wrapping. After a failed head read every request goes to `read`, so each reader meets
    // the error itself.
    const read_at_function read_head_once = [&](uint8_t* destination, size_t n,
                                                uint64_t offset) -> int64_t {
        if (!head_read || offset >= head_end || n > head_end - offset) {
            return read(destination, n, offset);
        }
        std::memcpy(destination, head + offset, n);
        return static_cast<int64_t>(n);
    };

    archive_directory directory;
    for (const container_reader& reader : container_readers()) {
        std::string reason;
        switch (reader.read(read_head_once, size, directory, reason)) {
            case directory_read::found:
                if (reader.named_entries) read_song_list(read, directory);
                return directory;
            case directory_read::refused:
                // Drops whatever the reader may have filled in, so that a refused directory has
                // kind none and no entries.
                directory = archive_directory{};
                directory.refused =
                    std::string(reader.directory_noun) + " does not hold: " + reason;
                return directory;
            case directory_read::not_this_kind:
                // Leaves the switch only; the loop goes on to the next row.
                break;
        }
    }
    return directory;
}

const char* container_name(container_kind kind) {
    const container_reader* reader = container_of(kind);
    return reader == nullptr ? "" : reader->name;
}

bool container_names_entries(container_kind kind) {
    const container_reader* reader = container_of(kind);
    return reader != nullptr && reader->named_entries;
}

const char* container_index_extension(container_kind kind) {
    const container_reader* reader = container_of(kind);
    return reader == nullptr || reader->named_entries ? nullptr : reader->index_extension;
}

// The descriptor is only borrowed: it must stay open during the call and is not closed here.
archive_directory read_file_directory(os_file fd, uint64_t size) {
    return read_directory(
        [fd](uint8_t* destination, size_t n, uint64_t offset) {
            return read_fully_at(fd, destination, n, offset);
        },
        size);
}
