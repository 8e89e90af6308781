/*
 * Finds out whether an input is an archive that names its songs, and reads its directory.
 * read_directory tries the HOG reader, then the song bank reader, and stops at the first that
 * finds or refuses its kind. Input is reached solely through the read function passed in, which
 * read_file_directory builds from a file descriptor.
 */
#include "directories/archive_directory.h"

#include <cctype>

#include "directories/hog.h"
#include "directories/song_bank.h"
#include "directories/song_list.h"
#include "inputs/input_reads.h"

namespace {

// A song list larger than this is no list of songs (Descent's holds 30 lines).
constexpr uint64_t most_song_list_bytes = uint64_t{64} << 10;

// Only the entry's name is lowered, so song_list_entry itself has to be in lower case for a match.
bool is_song_list(const std::string& name) {
    const std::string wanted = song_list_entry;
    if (name.size() != wanted.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != wanted[i]) return false;
    }
    return true;
}

// The song list is an extra: if it is absent, too large or cannot be read in full, the directory
// stands without instrument banks. The first entry that fits is the one used.
void read_song_list(const read_at_function& read, archive_directory& directory) {
    for (const archive_entry& entry : directory.entries) {
        // The size comes from the input, so it is checked before a buffer of that size is
        // allocated.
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

archive_directory read_directory(const read_at_function& read, uint64_t size) {
    archive_directory directory;
    std::string reason;
    switch (read_hog(read, size, directory, reason)) {
        case directory_read::found:
            read_song_list(read, directory);
            return directory;
        // A refusal is final: the bank reader is not tried after it.
        case directory_read::refused:
            directory.refused = "its HOG directory does not hold: " + reason;
            return directory;
        case directory_read::not_this_kind:
            break;
    }
    switch (read_song_bank(read, size, directory, reason)) {
        case directory_read::found:
            return directory;
        case directory_read::refused:
            directory.refused = "its song bank table does not hold: " + reason;
            return directory;
        case directory_read::not_this_kind:
            break;
    }
    return directory;
}

const char* container_name(container_kind kind) {
    switch (kind) {
        case container_kind::hog:
            return "hog";
        case container_kind::bank:
            return "bank";
        case container_kind::none:
            break;
    }
    return "";
}

// The descriptor is borrowed for the call and stays open.
archive_directory read_file_directory(os_file fd, uint64_t size) {
    return read_directory(
        [fd](uint8_t* destination, size_t n, uint64_t offset) {
            return read_fully_at(fd, destination, n, offset);
        },
        size);
}
