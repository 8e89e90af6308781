#pragma once

// The directories of the archives that name their songs: a Descent HOG, a song bank, a
// Daggerfall BSA. Each kind of container is one row of a table (`container_readers`) with a
// small reader in a file of its own (hog.h, song_bank.h, bsa.h); `read_directory` tries the rows
// in turn. A directory is read once per input, before its scan, from the input's first and last
// bytes, and only where the container starts at offset 0 of the input.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

enum class container_kind { none, hog, bank, bsa, numbered_bsa };

struct archive_entry {
    // The name as stored, up to its first NUL byte: untrusted bytes, never a file name as they
    // stand. Empty for the entries of a container whose entries have no names (a bank's, a
    // numbered BSA's), which are known by their index.
    std::string name;
    // The entry's place: the HOG's walk order, the bank table's index, the BSA directory's
    // order; for a numbered BSA's record, its id.
    uint32_t index = 0;
    uint64_t offset = 0;  // of its data in the input
    uint64_t size = 0;    // of its data
    // The FM instrument banks Descent's song list (descent.sng) names for this song; empty
    // where the list names none.
    std::string melodic_bank;
    std::string drum_bank;
    // The line of the song list that names this entry, counting from 0 the lines that name a
    // song; -1 where it names none. The game's order: title, briefing, end of level, ...
    int song_list_line = -1;
};

struct archive_directory {
    container_kind kind = container_kind::none;
    std::vector<archive_entry> entries;  // in directory order
    // Where a container was recognised but its directory does not hold together (kind stays
    // none): why, for -v.
    std::string refused;
};

// Reads up to `n` bytes at `offset` of the input into `destination`: the bytes read, fewer only
// at the end of the input, or -1 when the read fails.
using read_at_function = std::function<int64_t(uint8_t* destination, size_t n, uint64_t offset)>;

// What one reader made of an input.
enum class directory_read {
    found,          // a consistent directory, in the reader's `archive_directory`
    not_this_kind,  // not a container of this kind
    refused,        // recognised, but its directory does not hold: the reason is given
};

// One kind of container. Adding a kind is a reader in a file of its own and a row of the table.
struct container_reader {
    container_kind kind;
    const char* name;  // as the JSON records name the container: "hog"
    // Whose damage the -v note names: "its HOG directory" (then " does not hold: " and why).
    const char* directory_noun;
    // Whether the entries have names, which then name their songs. Where they have none, a song
    // at an entry is named by the entry's index in three digits and `index_extension`.
    bool named_entries;
    const char* index_extension;
    // Reads the directory of the input of `size` bytes that `read` reads into `directory`
    // (setting its kind), or says why it does not hold in `reason`.
    directory_read (*read)(const read_at_function& read, uint64_t size,
                           archive_directory& directory, std::string& reason);
    // Whether the directory can be followed through a stream as the scan reads it (hog.h):
    // only where each entry's header passes before its data.
    bool follows_stream;
};

// The rows, in the order `read_directory` tries them: the first that recognises the input, its
// directory found or refused, decides, so that a container without a magic is never read where
// one before it is.
const std::vector<container_reader>& container_readers();

// The row of `kind`; nullptr for none.
const container_reader* container_of(container_kind kind);

// Reads the directory of the input of `size` bytes that `read` reads: one of the table's kinds,
// or kind none (with the reason in `refused` when a container was recognised but its directory
// is damaged). A song list among the named entries gives its songs' instrument banks.
archive_directory read_directory(const read_at_function& read, uint64_t size);

// "hog", "bank" or "bsa", as the JSON records name the container; "" for none.
const char* container_name(container_kind kind);

// Whether the entries of `kind` have names (a HOG's, a named BSA's); false for none.
bool container_names_entries(container_kind kind);

// The extension of the names a song at an entry of `kind` takes from the entry's index
// (".hmp" of a bank's `017.hmp`); nullptr where the entries have names, and for none.
const char* container_index_extension(container_kind kind);

// The most entries a directory may list: real HOGs list fewer than 2000, a bank 341. A walk
// that goes on past it is refused, so that memory stays bounded whatever the input.
constexpr size_t most_directory_entries = size_t{1} << 16;

// The directory of the file or block device `fd` of `size` bytes, read at offsets (a read
// error reads as no directory: the scan then meets and reports it).
archive_directory read_file_directory(os_file fd, uint64_t size);
