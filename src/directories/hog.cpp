/*
 * Walks a HOG's chain of entries in two ways that keep to the same layout. read_hog jumps from
 * header to header through a random-access reader and fills the directory only once the walk has
 * reached the end. The other functions follow a stream, with a hog_follower as their shared state:
 * start_hog_follow resets it, follow_hog takes the bytes in order, and end_hog_follow turns what
 * is left into a verdict.
 */
#include "directories/hog.h"

#include <cstring>

#include "directories/directory_bytes.h"

namespace {

constexpr size_t magic_size = 3;
constexpr size_t short_name_size = 13;
constexpr size_t header_size = short_name_size + 4;
constexpr size_t long_name_size = 256;

}  // namespace

directory_read read_hog(const read_at_function& read, uint64_t size, archive_directory& directory,
                        std::string& reason) {
    uint8_t magic[magic_size];
    if (size < magic_size || !read_exactly(read, magic, magic_size, 0)) {
        return directory_read::not_this_kind;
    }
    const bool d2x = std::memcmp(magic, "D2X", magic_size) == 0;
    if (!d2x && std::memcmp(magic, "DHF", magic_size) != 0) return directory_read::not_this_kind;

    std::vector<archive_entry> entries;
    uint64_t at = magic_size;
    // `at` never passes `size`, because an entry's data is checked against what is left before
    // `at` moves on, so `size - at` cannot wrap. Each round moves at least 17 bytes, even for an
    // entry without data. A file of the magic alone gives an empty directory.
    while (at < size) {
        const std::string which = "entry " + std::to_string(entries.size());
        if (entries.size() == most_directory_entries) {
            reason = "more than " + std::to_string(most_directory_entries) + " entries";
            return directory_read::refused;
        }
        uint8_t header[header_size];
        if (size - at < header_size || !read_exactly(read, header, header_size, at)) {
            reason = which + "'s header is cut off by the end of the input";
            return directory_read::refused;
        }
        archive_entry entry;
        entry.index = static_cast<uint32_t>(entries.size());
        entry.name = padded_name(header, short_name_size);
        const uint32_t stored = little_u32(header + short_name_size);
        uint64_t data_size = stored;
        uint64_t data_at = at + header_size;
        // In a DHF archive the top bit is just part of a large size. In a D2X one, a stored
        // 0xFFFFFF00 (-256) means 256 bytes of data, which begin after the long name.
        if (d2x && (stored & 0x80000000u) != 0) {
            // The magnitude of a negative 32-bit size, INT32_MIN included.
            data_size = uint64_t{0x100000000} - stored;
            uint8_t long_name[long_name_size];
            if (size - data_at < long_name_size ||
                !read_exactly(read, long_name, long_name_size, data_at)) {
                reason = which + "'s long name is cut off by the end of the input";
                return directory_read::refused;
            }
            // The short name stands where the long one is empty.
            std::string name = padded_name(long_name, long_name_size);
            if (!name.empty()) entry.name = std::move(name);
            data_at += long_name_size;
        }
        if (data_size > size - data_at) {
            reason = which + " runs past the end of the input";
            return directory_read::refused;
        }
        entry.offset = data_at;
        entry.size = data_size;
        entries.push_back(std::move(entry));
        at = data_at + data_size;
    }
    directory.kind = container_kind::hog;
    directory.entries = std::move(entries);
    return directory_read::found;
}

bool start_hog_follow(hog_follower& follower, const uint8_t* start) {
    // The reset also drops `on_entry`, so a caller has to set it after this call.
    follower = hog_follower{};
    follower.d2x = std::memcmp(start, "D2X", magic_size) == 0;
    return follower.d2x || std::memcmp(start, "DHF", magic_size) == 0;
}

void follow_hog(hog_follower& follower, const uint8_t* data, size_t n, uint64_t offset) {
    const uint64_t end = offset + n;
    // `next` plus the bytes gathered is the next byte wanted. While that lies at or past the end
    // of this piece, there is nothing to gather: with `next` at 10020, pieces ending at 4096 and
    // 8192 return at once.
    while (!follower.stopped && follower.next + follower.pending.size() < end) {
        const uint64_t at = follower.next + follower.pending.size();
        if (at < offset) return;  // bytes not handed on: nothing more can be followed
        const size_t want =
            (follower.long_name ? long_name_size : header_size) - follower.pending.size();
        const size_t have = static_cast<size_t>(end - at);
        const size_t take = have < want ? have : want;
        follower.pending.append(reinterpret_cast<const char*>(data + (at - offset)), take);
        // A header split between two calls waits in `pending`: after 5 of its 17 bytes, the next
        // call wants 12.
        if (take < want) return;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(follower.pending.data());
        archive_entry& entry = follower.current;
        uint64_t data_size = 0;
        if (!follower.long_name) {
            // Tested only once a further header is complete, so an archive of exactly the limit is
            // not stopped.
            if (follower.count == most_directory_entries) {
                follower.stopped = true;
                return;
            }
            entry = archive_entry{};
            entry.index = follower.count;
            entry.name = padded_name(bytes, short_name_size);
            const uint32_t stored = little_u32(bytes + short_name_size);
            entry.size = stored;
            if (follower.d2x && (stored & 0x80000000u) != 0) {
                entry.size = uint64_t{0x100000000} - stored;
                // The entry is not told yet, as its name and offset wait for the long name.
                // `pending` must be emptied as `next` moves, or the header's bytes would be
                // counted twice.
                follower.long_name = true;
                follower.next += header_size;
                follower.pending.clear();
                continue;
            }
            data_size = entry.size;
            entry.offset = follower.next + header_size;
        } else {
            std::string name = padded_name(bytes, long_name_size);
            if (!name.empty()) entry.name = std::move(name);
            data_size = entry.size;
            entry.offset = follower.next + long_name_size;
            follower.long_name = false;
        }
        follower.pending.clear();
        follower.next = entry.offset + data_size;
        ++follower.count;
        if (follower.on_entry) follower.on_entry(entry);
    }
}

std::string end_hog_follow(const hog_follower& follower, uint64_t end) {
    const std::string which = "entry " + std::to_string(follower.count);
    if (follower.stopped) {
        return "more than " + std::to_string(most_directory_entries) + " entries";
    }
    // The last entry told has its data cut short, and `count` already includes it: with 2 entries
    // told, `next` at 500 and `end` at 480, it is entry 1 that runs past.
    if (follower.next > end && follower.pending.empty() && !follower.long_name &&
        follower.count > 0) {
        return "entry " + std::to_string(follower.count - 1) + " runs past the end of the input";
    }
    // `long_name` is tested by itself because the input can end right after a header, with nothing
    // of the long name gathered.
    if (!follower.pending.empty() || follower.long_name || follower.next > end) {
        return which + (follower.long_name ? "'s long name" : "'s header") +
               " is cut off by the end of the input";
    }
    return "";
}
