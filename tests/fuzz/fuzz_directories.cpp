// libFuzzer target: the archive directory readers and the names their entries give, on
// arbitrary bytes. Every entry lies inside the input, none overlaps another, a HOG followed
// through a stream gives what its walk on a file gives, and every name a song or its MIDI file
// is given is a safe file name of its own inside the archive's folder.
//
// The first byte picks how the rest is read: odd, as a song bank whose table is the rest's
// first 4096 bytes (zero-padded) and whose songs are the bytes after them, padded to a multiple
// of 4096 bytes; 2 modulo 4, as a BSA of named records (bit 2 clear) or numbered ones (set),
// its type set and its last record's size made to fit where the count allows; 0 modulo 4, as
// the input itself (a HOG, or anything).

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "directories/archive_directory.h"
#include "directories/hog.h"
#include "directories/song_bank.h"
#include "naming/entry_names.h"
#include "naming/song_names.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The rule, said again independently of the code that applies it.
void check_safe(const std::string& name) {
    check(!name.empty());
    check(name.size() <= most_entry_name_bytes + 16);
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte < 0x7F);
        check(std::strchr("/\\:*?\"<>|", c) == nullptr);
    }
    check(name.back() != '.' && name.back() != ' ');
    std::string base = lower(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    static const char* const devices[] = {"con", "prn", "aux", "nul"};
    for (const char* device : devices) check(base != device);
    const bool numbered_device = base.size() == 4 &&
                                 (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
                                 std::isdigit(static_cast<unsigned char>(base[3]));
    check(!numbered_device);
}

uint32_t little_u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// Gives `input` a BSA's type and, where its count leaves room for the directory, the last
// record the size that makes the records meet the directory, so that the fuzzer reaches
// directories that fit.
void make_bsa_fit(std::string& input, bool named) {
    if (input.size() < 4) return;
    input[2] = 0;
    input[3] = named ? 1 : 2;
    const int16_t count = static_cast<int16_t>(little_u32(input, 0) & 0xFFFF);
    const size_t entry_size = named ? 18 : 8;
    if (count <= 0 || size_t(count) * entry_size > input.size() - 4) return;
    const size_t directory_at = input.size() - size_t(count) * entry_size;
    int64_t others = 0;
    for (size_t i = 0; i + 1 < size_t(count); ++i) {
        others +=
            static_cast<int32_t>(little_u32(input, directory_at + i * entry_size + entry_size - 4));
    }
    const int64_t last = int64_t(directory_at) - 4 - others;
    if (last < 0 || last > INT32_MAX) return;
    const size_t at = input.size() - 4;
    for (size_t i = 0; i < 4; ++i) input[at + i] = static_cast<char>(uint64_t(last) >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) != 0) {
        std::string table = input.substr(0, std::min<size_t>(input.size(), song_bank_block));
        table.resize(song_bank_block, '\0');
        std::string songs = input.size() > song_bank_block ? input.substr(song_bank_block) : "";
        songs.resize(std::max<size_t>(song_bank_block, (songs.size() + song_bank_block - 1) /
                                                           song_bank_block * song_bank_block),
                     '\0');
        input = songs + table;
    } else if ((data[0] & 3) == 2) {
        make_bsa_fit(input, (data[0] & 4) == 0);
    }
    const read_at_function read_input = [&input](uint8_t* destination, size_t n,
                                                 uint64_t offset) -> int64_t {
        if (offset >= input.size()) return 0;
        const size_t got = std::min<uint64_t>(n, input.size() - offset);
        std::memcpy(destination, input.data() + offset, got);
        return static_cast<int64_t>(got);
    };
    // A HOG followed through a stream, its bytes handed on in chunks of 1 to 128, gives the
    // entries the file's walk gives, and holds where the file's walk holds.
    if (input.size() >= 3) {
        archive_directory walked;
        std::string why;
        const directory_read read = read_hog(read_input, input.size(), walked, why);
        hog_follower walk;
        const bool started = start_hog_follow(walk, reinterpret_cast<const uint8_t*>(input.data()));
        check(started == (read != directory_read::not_this_kind));
        if (started) {
            std::vector<archive_entry> followed;
            walk.on_entry = [&followed](const archive_entry& entry) { followed.push_back(entry); };
            const size_t chunk = 1 + (data[0] >> 1);
            for (size_t at = 0; at < input.size(); at += chunk) {
                follow_hog(walk, reinterpret_cast<const uint8_t*>(input.data()) + at,
                           std::min(chunk, input.size() - at), at);
            }
            const std::string end = end_hog_follow(walk, input.size());
            check(end.empty() == (read == directory_read::found));
            if (read == directory_read::found) {
                check(followed.size() == walked.entries.size());
                for (size_t i = 0; i < followed.size(); ++i) {
                    check(followed[i].name == walked.entries[i].name);
                    check(followed[i].offset == walked.entries[i].offset);
                    check(followed[i].size == walked.entries[i].size);
                }
            } else {
                check(end == why);
            }
        }
    }
    const archive_directory directory = read_directory(read_input, input.size());
    if (directory.kind == container_kind::none) {
        check(directory.entries.empty());
        return 0;
    }
    check(directory.refused.empty());
    check(directory.entries.size() <= most_directory_entries);
    std::vector<archive_entry> by_offset = directory.entries;
    std::sort(by_offset.begin(), by_offset.end(),
              [](const archive_entry& a, const archive_entry& b) {
                  // An empty BSA record shares its offset with the record after it.
                  return a.offset < b.offset || (a.offset == b.offset && a.size < b.size);
              });
    for (size_t i = 0; i < by_offset.size(); ++i) {
        check(by_offset[i].offset <= input.size() &&
              by_offset[i].size <= input.size() - by_offset[i].offset);
        if (i > 0) check(by_offset[i - 1].offset + by_offset[i - 1].size <= by_offset[i].offset);
    }

    scan_settings settings;
    settings.output_dir = "out";
    song_namer namer = make_song_namer(settings, "ARCHIVE.HOG");
    use_directory(namer, settings, "ARCHIVE.HOG", directory);
    check(namer.entries != nullptr);
    const std::string folder = join_path("out", "ARCHIVE.HOG");
    check(namer.folder == folder);
    std::set<std::string> names;
    for (const named_entry& named : namer.entries->names) {
        if (named.song_file.empty()) continue;
        check_safe(named.song_file);
        check_safe(named.midi_file);
        check(!is_numbered_name("ARCHI", named.song_file));
        check(names.insert(lower(named.song_file)).second);
        check(names.insert(lower(named.midi_file)).second);
        // Each lies in the archive's folder, no folder deeper.
        for (const std::string& path :
             {song_name(namer, 0, named.entry.offset), midi_name(namer, 0, named.entry.offset)}) {
            check(path.compare(0, folder.size(), folder) == 0);
            check(file_name_start(path) == folder.size() + 1);
        }
    }
    return 0;
}
