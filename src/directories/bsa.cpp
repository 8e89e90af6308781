/*
 * Reads a BSA's directory from the end of the input and accepts it only when the record sizes fill
 * the space between header and directory exactly. Both public readers run the same code, each with
 * a constant describing its entry layout. A mismatch is refused with a reason when the first
 * record begins like a song, and otherwise means not this kind, which lets the caller try its next
 * reader.
 */
#include "directories/bsa.h"

#include <cstring>
#include <limits>
#include <vector>

#include "directories/directory_bytes.h"

namespace {

constexpr uint64_t header_size = 4;
constexpr size_t name_size = 14;

// In both layouts the record's size is the last four bytes of an entry, which is how read_bsa
// finds it from `entry_size` alone.
struct bsa_type {
    uint16_t code;
    size_t entry_size;  // of one directory entry
    bool named;
    container_kind kind;
};

constexpr bsa_type named_records{0x0100, name_size + 4, true, container_kind::bsa};
constexpr bsa_type numbered_records{0x0200, 8, false, container_kind::numbered_bsa};

// The count is a signed 16-bit number: a directory never lists more than a reader may keep.
static_assert(std::numeric_limits<int16_t>::max() <= most_directory_entries);

directory_read read_bsa(const read_at_function& read, uint64_t size, const bsa_type& type,
                        archive_directory& directory, std::string& reason) {
    uint8_t header[header_size];
    if (size < header_size || !read_exactly(read, header, header_size, 0)) {
        return directory_read::not_this_kind;
    }
    // Read as signed, so a stored 0xFFFF is -1 and is turned away below with 0.
    const int16_t count = static_cast<int16_t>(little_u16(header));
    if (little_u16(header + 2) != type.code || count <= 0) return directory_read::not_this_kind;
    // Bytes past a BSA's header that begin as a song are a song archive's: a directory that does
    // not fit them is told. Other bytes are most likely not a BSA's at all.
    uint8_t start[3];
    const bool holds_songs = size - header_size >= sizeof start &&
                             read_exactly(read, start, sizeof start, header_size) &&
                             std::memcmp(start, "HMI", sizeof start) == 0;
    // Every layout mismatch from here on returns through this, so one test decides between a
    // refusal and not this kind.
    const auto refuse = [&](std::string why) {
        if (!holds_songs) return directory_read::not_this_kind;
        reason = std::move(why);
        return directory_read::refused;
    };

    const uint64_t records = static_cast<uint64_t>(count);
    const uint64_t directory_size = records * type.entry_size;
    // Checked before the directory's place is worked out, so that the subtraction cannot wrap and
    // the table is never larger than the input. Ten named records take 10 * 18 = 180 bytes; in a
    // file of 1000 the directory then begins at 820.
    if (directory_size > size - header_size) {
        return refuse("its " + std::to_string(records) +
                      " records' directory is larger than the file");
    }
    const uint64_t directory_at = size - directory_size;
    std::vector<uint8_t> table(static_cast<size_t>(directory_size));
    if (!read_exactly(read, table.data(), table.size(), directory_at)) {
        return directory_read::not_this_kind;
    }
    std::vector<archive_entry> entries;
    entries.reserve(static_cast<size_t>(records));
    // Never passes `directory_at`: it starts at or below it, and each size is checked against the
    // room left before it is added, so `directory_at - at` cannot wrap.
    uint64_t at = header_size;
    for (uint64_t i = 0; i < records; ++i) {
        const uint8_t* stored = table.data() + i * type.entry_size;
        const int32_t record_size = little_i32(stored + type.entry_size - 4);
        const std::string which = "record " + std::to_string(i);
        if (record_size < 0) return refuse(which + " has a negative size");
        if (static_cast<uint64_t>(record_size) > directory_at - at) {
            return refuse(which + " runs into the directory");
        }
        archive_entry entry;
        if (type.named) {
            entry.name = padded_name(stored, name_size);
            entry.index = static_cast<uint32_t>(i);
        } else {
            entry.index = little_u32(stored);
        }
        entry.offset = at;
        entry.size = static_cast<uint64_t>(record_size);
        at += entry.size;
        entries.push_back(std::move(entry));
    }
    // Sizes that leave a gap fail too: records of 100 and 50 bytes end at 4 + 150 = 154, and the
    // directory has to begin right there.
    if (at != directory_at) {
        return refuse("its records end at byte " + std::to_string(at) +
                      ", its directory begins at byte " + std::to_string(directory_at));
    }
    // The caller's directory is first touched here, once all checks have passed, so a failed
    // attempt leaves nothing behind for the next reader.
    directory.kind = type.kind;
    directory.entries = std::move(entries);
    return directory_read::found;
}

}  // namespace

directory_read read_named_bsa(const read_at_function& read, uint64_t size,
                              archive_directory& directory, std::string& reason) {
    return read_bsa(read, size, named_records, directory, reason);
}

directory_read read_numbered_bsa(const read_at_function& read, uint64_t size,
                                 archive_directory& directory, std::string& reason) {
    return read_bsa(read, size, numbered_records, directory, reason);
}
